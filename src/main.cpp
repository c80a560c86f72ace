/*
 * Installs the crash handler before cli::run, whose result becomes the exit status.
 */
#include "cli.h"
#include "crash_handler.h"

int main(int argc, char** argv) {
    CrashHandler::install();
    return cli::run(argc, argv);
}
