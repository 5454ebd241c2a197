#include "ui/Application.h"
#include "ui/HelpFormCode.h"
#include "ui/Main.h"

#include <QIcon>

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    try {
        application.setWindowIcon(QIcon(QStringLiteral(":/images/velorin.png")));
        application.setDesktopFileName(QStringLiteral("velorin"));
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
