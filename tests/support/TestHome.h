#pragma once

#include <QByteArray>
#include <QString>

namespace vantle::test {

// Every test runs with HOME and the XDG folders in a fresh temporary folder; the listener in
// the test main makes a new one before each test and clears the registry and store after it.
QString currentHome();
void makeFreshHome();
void tearDownProcessState();

// A fixed store key for tests that do not exercise how the key is found.
QByteArray testStoreKey();
// Initialises the store on the data folder of the current home with the test key.
void initTestStore();
// The data folder of the current home.
QString dataFolder();

// A box frame around key and value bytes, with its length and checksum.
QByteArray frame(const QByteArray &keyAndValue);
QByteArray textKey(const char *key);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace vantle::test
