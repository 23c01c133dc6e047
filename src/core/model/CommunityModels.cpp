/*
 * Decodes the cloud service's answers listing community QR codes and partner links. Each fromJson
 * hands a lambda to decodeWith, which rejects non-objects and turns decoding exceptions into a
 * failed Result. listFromJson applies a type's fromJson to each array element, up to a cap.
 */
#include "CommunityModels.h"

namespace vantle {

namespace {

template<typename T, typename Decode>
Result<T> decodeWith(const Json &json, Decode &&decode) {
    try {
        if (!json.is_object())
            throw JsonError(QStringLiteral("%1: not an object").arg(QLatin1String(T::kTypeName)));
        // A JsonError keeps its own message, while a nlohmann exception gets the type name in
        // front, e.g. "Friend: " followed by the exception's text.
        return decode(JsonFields(json, T::kTypeName));
    } catch (const JsonError &e) {
        return fail(e.message());
    } catch (const nlohmann::json::exception &e) {
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(T::kTypeName),
                                                 QString::fromUtf8(e.what())));
    }
}

template<typename T>
Result<QList<T>> listFromJson(const Json &list, qsizetype maxCount) {
    if (!list.is_array())
        return fail(QStringLiteral("%1 list: not a list").arg(QLatin1String(T::kTypeName)));
    QList<T> out;
    for (const Json &element : list) {
        // Elements past maxCount are not decoded at all. With 70 elements and the default cap of
        // 64, a bad 66th element does not fail the list.
        if (out.size() >= maxCount)
            break;
        Result<T> decoded = T::fromJson(element);
        if (!decoded)
            return fail(decoded.error());
        out.append(std::move(*decoded));
    }
    return out;
}

} // namespace

Result<QRCodeModel> QRCodeModel::fromJson(const Json &json) {
    return decodeWith<QRCodeModel>(json, [](const JsonFields &f) {
        QRCodeModel code;
        code.id = f.integer("id");
        code.name = f.text("name");
        code.url = f.text("url");
        code.type = f.integer("type");
        code.state = f.integer("state");
        return code;
    });
}

Result<Friend> Friend::fromJson(const Json &json) {
    return decodeWith<Friend>(json, [](const JsonFields &f) {
        Friend partner;
        partner.id = f.integer("id");
        partner.name = f.text("name");
        partner.description = f.text("description");
        partner.svgBlack = f.text("svgBlack");
        partner.svgWhite = f.text("svgWhite");
        partner.url = f.text("url");
        partner.state = f.integer("state");
        // sort is the only member with a fallback, which is 0.
        partner.sort = f.integerOr("sort", 0);
        return partner;
    });
}

Result<QList<QRCodeModel>> qrCodesFromJson(const Json &list, qsizetype maxCount) {
    return listFromJson<QRCodeModel>(list, maxCount);
}

Result<QList<Friend>> friendsFromJson(const Json &list, qsizetype maxCount) {
    return listFromJson<Friend>(list, maxCount);
}

} // namespace vantle
