#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Drops Qt's debug, info and warning lines: every rejected input logs one, and writing them
// would cost more than the run. Fatal messages still end the process.
inline void quietLogs()
{
    static const bool installed = [] {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
                std::abort();
            }
        });
        return true;
    }();
    (void)installed;
}

} // namespace fuzz
