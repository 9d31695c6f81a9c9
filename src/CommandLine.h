#pragma once

#include <QString>
#include <QStringList>

// What zendraview's command line asks for. Arguments are start-up parameters ("--NAME=VALUE" or
// "--NAME VALUE", NAME one the client knows), "--help"/"-h", "--version", and launch links
// ("zendraview://…", or a link of any other scheme, which the application ignores). An empty
// argument is a launch argument too, as a launcher may hand one over.
//
// Help and version win over everything else, so "--help" works whatever else is given; any
// other argument (an unknown option, a bare word that is not a link, a parameter without its
// value) makes the whole line an error with one reason.
class CommandLine {
public:
    enum class Action { Run, Help, Version, Error };

    static CommandLine parse(const QStringList& arguments);

    // The usage text: the forms above, every parameter with its meaning, the link form.
    static QString usage();
    // "zendraview VERSION", the project's version.
    static QString version();

    Action action() const { return m_action; }
    // Why the line is an error, one line without a trailing newline.
    const QString& error() const { return m_error; }
    // The parameters, each as "--NAME=VALUE", in their order.
    const QStringList& parameters() const { return m_parameters; }
    // The launch arguments in their order; the application takes the first.
    const QStringList& launch() const { return m_launch; }

private:
    Action m_action = Action::Run;
    QString m_error;
    QStringList m_parameters;
    QStringList m_launch;
};
