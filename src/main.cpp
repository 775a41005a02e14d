#include <csignal>

#include "core/runtime.hpp"
#include "core/startup.hpp"

// Headless until the window shell lands: build the state and keep the runtime alive.
int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Runtime runtime;
    auto state = app_setup(runtime);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
