#pragma once

// The settings page's community QR codes and partner links, as the cloud service lists them.

#include "RecordCodec.h"

#include <QList>
#include <QString>

namespace vantle {

// A community group's QR code: "url" is the address of its picture.
struct QRCodeModel {
    static constexpr const char *kTypeName = "QRCodeModel";

    qint64 id = 0;
    QString name;
    QString url;
    qint64 type = 0;
    qint64 state = 0;

    // Every member is required.
    static Result<QRCodeModel> fromJson(const Json &json);
};

// A partner link: a picture for each theme ("svgBlack" for the dark one), a name, a description
// and the address it opens.
struct Friend {
    static constexpr const char *kTypeName = "Friend";

    qint64 id = 0;
    QString name;
    QString description;
    QString svgBlack;
    QString svgWhite;
    QString url;
    qint64 state = 0;
    qint64 sort = 0; // 0 when absent or null

    static Result<Friend> fromJson(const Json &json);
};

// The elements of a list answer, each decoded; a list that is not a list or holds an element
// that does not decode fails as a whole. At most maxCount elements are taken.
Result<QList<QRCodeModel>> qrCodesFromJson(const Json &list, qsizetype maxCount = 64);
Result<QList<Friend>> friendsFromJson(const Json &list, qsizetype maxCount = 64);

} // namespace vantle
