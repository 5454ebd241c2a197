#include "ui/Application.h"

#include "ui/MessageBox.h"
#include "ui/PlatformFonts.h"

#include <QEvent>
#include <QFileInfo>
#include <QStatusTipEvent>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), title_(applicationTitle(applicationFilePath()))
{
    // Where the window keeps its choices between runs.
    setOrganizationName(QStringLiteral("Velorin"));
    setApplicationName(QStringLiteral("velorin"));
    setApplicationVersion(QStringLiteral(VELORIN_VERSION));
    // Status tips reach the application's filter before any window, which
    // is where they become the application's hint.
    installEventFilter(this);
#ifdef Q_OS_WIN
    // Only on Windows: Linux platforms name generic families such as "Sans
    // Serif", which fontconfig draws in the desktop's own sans face.
    replaceMissingPlatformFonts();
#endif
}

Application* Application::instance() { return static_cast<Application*>(QCoreApplication::instance()); }

void Application::setHint(const QString& hint)
{
    if (hint == hint_)
        return;
    hint_ = hint;
    emit OnHint(this);
}

void Application::ShowException(const std::exception& error) const { showErrorBox(QString::fromLocal8Bit(error.what())); }

void Application::runHandler(const std::function<void()>& handler) const
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::StatusTip)
        return QApplication::eventFilter(watched, event);
    setHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
}

QString applicationTitle(const QString& executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    const QString stem = fileName.left(fileName.indexOf(u'.'));
    return stem.left(1).toUpper() + stem.mid(1).toLower();
}
