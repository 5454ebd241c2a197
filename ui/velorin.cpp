#include "ui/Application.h"
#include "ui/HelpFormCode.h"
#include "ui/Main.h"

#include <QCommandLineParser>
#include <QIcon>

namespace {

// The window takes no arguments, but answers --help and --version as users
// expect of any program.
void handleCommandLine(const Application& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes WAV files of pink noise of a chosen length."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);
}

} // namespace

int main(int argc, char* argv[])
{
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
