#include "QtApplication.h"

#include "QuietLogs.h"

// Nothing ends a fuzz target's application before exit, so the font libraries' caches are torn
// down by static destructors in an order that strands some of them. Leaks are looked for while
// the application lives instead: by libFuzzer after each input and by the replayer at its end.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}

// Fontconfig keeps the patterns of the fonts Qt resolved where LeakSanitizer cannot see them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace fuzz {

QApplication& application()
{
    static QApplication* app = [] {
        quietLogs();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace fuzz
