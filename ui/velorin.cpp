#include "ui/Application.h"
#include "ui/HelpFormCode.h"
#include "ui/Main.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>

namespace {

void describeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Writes WAV files of pink noise of a chosen length."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// --help and --version need no window system, so they are answered by a
// core application before the window program, which needs one, starts.
// Anything else, --help-all with Qt's own options among them, waits for the
// full check.
void answerHelpAndVersion(int argc, char* argv[])
{
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELORIN_VERSION));
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

// The window takes no arguments, but answers --help and --version as users
// expect of any program.
void handleCommandLine(const Application& application)
{
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(application);
}

} // namespace

int main(int argc, char* argv[])
{
    answerHelpAndVersion(argc, argv);
    Application application(argc, argv);
    Application::setApplicationVersion(QStringLiteral(VELORIN_VERSION));
    handleCommandLine(application);
    try {
        application.setWindowIcon(QIcon(QStringLiteral(":/images/velorin.png")));
        application.setDesktopFileName(QStringLiteral(VELORIN_DESKTOP_ID));
        TMainForm mainForm;
        MainForm = &mainForm;
        THelpForm helpForm;
        HelpForm = &helpForm;
        mainForm.show();
        application.exec();
    } catch (const std::exception& error) {
        application.ShowException(error);
    }
    return 0;
}
