#pragma once

#include <QString>

// Replaces the extension of the name's last part, or appends `extension`
// where that part has none; a dot in a folder's name does not count.
QString ChangeFileExt(const QString& name, const QString& extension);
