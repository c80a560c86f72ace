// The application object: one per process, on the stack of main. App::run
// chooses the mode from the command line: the console modes (privileged
// collection, report, version, help) or the window.
#pragma once

#include "product.h"

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The process exit status of the mode the arguments choose.
    int run(int argc, char** argv);

private:
    int run_window(int argc, char** argv);
};
