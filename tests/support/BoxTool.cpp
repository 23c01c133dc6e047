// A second process for store tests.
//   box_tool open <folder> <box>         opens the box and prints "opened" or the error
//   box_tool stress <folder> <box> <n>   puts n entries, printing each index once its put returned
//   box_tool hold <folder> <box>         opens the box, prints "opened", waits for end of input

#include "model/HostModel.h"
#include "store/HiveHelper.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

using namespace vantle;

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    HiveHelper &hive = HiveHelper::instance();
    if (auto init = hive.initAt(folder, QByteArray(32, '\x5a')); !init) {
        std::printf("error: %s\n", qPrintable(init.error()));
        return 1;
    }
    auto box = hive.openBox(name);
    if (!box) {
        std::printf("error: %s\n", box.error().toUtf8().constData());
        std::fflush(stdout);
        return 3;
    }
    if (mode == "open" || mode == "hold") {
        std::printf("opened %d\n", (*box)->length());
        std::fflush(stdout);
        if (mode == "hold") {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        return 0;
    }
    if (mode == "stress" && argc >= 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            auto host = std::make_shared<HostModel>();
            host->id = QStringLiteral("host-%1").arg(i);
            host->ipAddress = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
            host->groupId = QStringLiteral("default");
            host->username = QStringLiteral("root");
            host->password = QStringLiteral("pw-%1").arg(i);
            host->name = QStringLiteral("Host %1").arg(i);
            // Keys repeat so that replacements and compactions happen along the way.
            const QString key = QStringLiteral("k%1").arg(i % 1500);
            if (auto put = (*box)->put(key, BoxValue(host)); !put) {
                std::printf("error: %s\n", qPrintable(put.error()));
                return 4;
            }
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
        return 0;
    }
    return 2;
}
