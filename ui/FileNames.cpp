/*
 * Finds the last dot or folder mark in a name and puts the new extension there if it is a dot.
 */
#include "ui/FileNames.h"

#include <QStringView>

namespace {

#ifdef _WIN32
constexpr QStringView extensionOrFolderMarks = u".\\:/";
#else
constexpr QStringView extensionOrFolderMarks = u"./";
#endif

qsizetype lastExtensionOrFolderMark(const QString& name)
{
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (extensionOrFolderMarks.contains(name[i]))
            return i;
    }
    return -1;
}

} // namespace

QString ChangeFileExt(const QString& name, const QString& extension)
{
    const qsizetype mark = lastExtensionOrFolderMark(name);
    // In "a.b/c" the last mark is the slash, so ".txt" is appended: "a.b/c.txt".
    const bool hasExtension = mark >= 0 && name[mark] == u'.';
    return (hasExtension ? name.left(mark) : name) + extension;
}
