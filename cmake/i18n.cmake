# The text tables of I18n (i18n_data.h), generated from the translation
# catalogues po/<code>.po. The generator checks the catalogues first and
# fails the build when one breaks a rule (see scripts/i18n_tables.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KESTROVA_MSGFMT msgfmt REQUIRED)

file(GLOB KESTROVA_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(KESTROVA_I18N_GENERATOR ${CMAKE_SOURCE_DIR}/scripts/i18n_tables.py)
set(KESTROVA_I18N_HEADER ${CMAKE_BINARY_DIR}/generated/i18n_data.h)

add_custom_command(
  OUTPUT ${KESTROVA_I18N_HEADER}
  COMMAND ${Python3_EXECUTABLE} ${KESTROVA_I18N_GENERATOR}
          --po-dir ${CMAKE_SOURCE_DIR}/po
          --output ${KESTROVA_I18N_HEADER}
          --msgfmt ${KESTROVA_MSGFMT}
  DEPENDS ${KESTROVA_I18N_GENERATOR} ${KESTROVA_PO_FILES}
  COMMENT "Checking the translation catalogues and writing i18n_data.h"
  VERBATIM)

list(APPEND KESTROVA_GENERATED_SOURCES ${KESTROVA_I18N_HEADER})
# For targets of other folders (the fuzz targets), which cannot run a rule
# of this one: they depend on this target and include
# ${CMAKE_BINARY_DIR}/generated.
add_custom_target(kestrova_i18n_header DEPENDS ${KESTROVA_I18N_HEADER})
