#pragma once

#include "Result.h"

#include <QString>

namespace vantle {

// Replaces every run of characters that Windows forbids in file names (< > : " / \ | ? * and
// control characters) in the last part of the path by one "_"; a path ending in a separator is
// only normalised.
QString sanitizeWindowsFileName(const QString &path);
// Creates the folder with its parents when missing, saying which on the console.
void ensureDirectoryExists(const QString &path);
// A folder no one but this user can enter: made with mode 0700 when missing, then checked with
// lstat (a link in its place does not pass) to be a folder of this user that no one else may
// read, write or enter. A folder that is not so is refused, never changed.
Result<void> ensurePrivateFolder(const QString &path);
// Copies source to target when the source exists; never fails towards the caller.
void copyFile(const QString &source, const QString &target);
// Hands a file or folder to the desktop ("xdg-open"), waiting until it has started.
bool openWithDefaultProgram(const QString &path);
// The same without waiting.
void startExternalApp(const QString &path);

} // namespace vantle
