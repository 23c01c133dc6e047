/*
 * Replaces GitHub-style emoji short codes such as :smile: in Markdown text with emoji characters,
 * while leaving code as written. replaceEmojiShortCodes walks the text line by line and skips
 * fenced blocks and indented lines. It splits each remaining line on backticks and passes only the
 * pieces outside code spans to replaceInText. replaceInText finds each :code: with a regular
 * expression and swaps in the character looked up in emojiTable. That lookup is built on first use
 * and reused by every later call.
 */
#include "NotesPage.h"

#include <QHash>
#include <QRegularExpression>

namespace vantle {

namespace {

// The common short codes of GitHub-flavoured Markdown.
const QHash<QString, QString> &emojiTable() {
    // The lambda runs once, on the first call, and the static keeps its result; every later call
    // returns the same table. A name listed twice keeps its later entry, because insert replaces
    // the value of an existing key.
    static const QHash<QString, QString> table = [] {
        // Each pair maps a name without its colons to an emoji. Some emoji take several code
        // points, such as a variation selector or a joined sequence, so each value is a string
        // rather than a single character.
        static const char *const pairs[][2] = {
            {"smile", "😄"}, {"smiley", "😃"}, {"grinning", "😀"}, {"laughing", "😆"},
            {"satisfied", "😆"}, {"joy", "😂"}, {"rofl", "🤣"}, {"blush", "😊"},
            {"wink", "😉"}, {"heart_eyes", "😍"}, {"kissing_heart", "😘"}, {"yum", "😋"},
            {"stuck_out_tongue", "😛"}, {"sunglasses", "😎"}, {"smirk", "😏"},
            {"neutral_face", "😐"}, {"expressionless", "😑"}, {"unamused", "😒"},
            {"sweat_smile", "😅"}, {"sweat", "😓"}, {"pensive", "😔"}, {"confused", "😕"},
            {"upside_down_face", "🙃"}, {"thinking", "🤔"}, {"relieved", "😌"},
            {"sleeping", "😴"}, {"sleepy", "😪"}, {"mask", "😷"}, {"nerd_face", "🤓"},
            {"worried", "😟"}, {"cry", "😢"}, {"sob", "😭"}, {"scream", "😱"},
            {"angry", "😠"}, {"rage", "😡"}, {"triumph", "😤"}, {"innocent", "😇"},
            {"slightly_smiling_face", "🙂"}, {"hugs", "🤗"}, {"star_struck", "🤩"},
            {"exploding_head", "🤯"}, {"partying_face", "🥳"}, {"zany_face", "🤪"},
            {"skull", "💀"}, {"ghost", "👻"}, {"alien", "👽"}, {"robot", "🤖"},
            {"poop", "💩"}, {"hankey", "💩"}, {"see_no_evil", "🙈"}, {"smiley_cat", "😺"},
            {"+1", "👍"}, {"thumbsup", "👍"}, {"-1", "👎"}, {"thumbsdown", "👎"},
            {"ok_hand", "👌"}, {"clap", "👏"}, {"wave", "👋"}, {"pray", "🙏"},
            {"muscle", "💪"}, {"point_right", "👉"}, {"point_left", "👈"},
            {"point_up", "☝️"}, {"point_down", "👇"}, {"raised_hands", "🙌"},
            {"handshake", "🤝"}, {"v", "✌️"}, {"fist", "✊"}, {"eyes", "👀"},
            {"heart", "❤️"}, {"broken_heart", "💔"}, {"yellow_heart", "💛"},
            {"green_heart", "💚"}, {"blue_heart", "💙"}, {"purple_heart", "💜"},
            {"sparkling_heart", "💖"}, {"100", "💯"}, {"fire", "🔥"}, {"sparkles", "✨"},
            {"star", "⭐"}, {"star2", "🌟"}, {"zap", "⚡"}, {"boom", "💥"},
            {"collision", "💥"}, {"tada", "🎉"}, {"confetti_ball", "🎊"}, {"gift", "🎁"},
            {"trophy", "🏆"}, {"medal_sports", "🏅"}, {"rocket", "🚀"}, {"airplane", "✈️"},
            {"car", "🚗"}, {"bike", "🚲"}, {"ship", "🚢"}, {"house", "🏠"},
            {"sunny", "☀️"}, {"cloud", "☁️"}, {"umbrella", "☔"}, {"snowflake", "❄️"},
            {"rainbow", "🌈"}, {"moon", "🌙"}, {"earth_asia", "🌏"}, {"globe_with_meridians", "🌐"},
            {"coffee", "☕"}, {"tea", "🍵"}, {"beer", "🍺"}, {"beers", "🍻"}, {"pizza", "🍕"},
            {"hamburger", "🍔"}, {"cake", "🍰"}, {"apple", "🍎"}, {"watermelon", "🍉"},
            {"cat", "🐱"}, {"dog", "🐶"}, {"panda_face", "🐼"}, {"penguin", "🐧"},
            {"bug", "🐛"}, {"beetle", "🐞"}, {"snake", "🐍"}, {"whale", "🐳"},
            {"turtle", "🐢"}, {"seedling", "🌱"}, {"herb", "🌿"}, {"four_leaf_clover", "🍀"},
            {"rose", "🌹"}, {"cherry_blossom", "🌸"}, {"computer", "💻"}, {"desktop_computer", "🖥️"},
            {"keyboard", "⌨️"}, {"iphone", "📱"}, {"floppy_disk", "💾"}, {"cd", "💿"},
            {"email", "📧"}, {"envelope", "✉️"}, {"memo", "📝"}, {"pencil", "📝"},
            {"pencil2", "✏️"}, {"book", "📖"}, {"books", "📚"}, {"bookmark", "🔖"},
            {"link", "🔗"}, {"paperclip", "📎"}, {"pushpin", "📌"}, {"calendar", "📆"},
            {"date", "📅"}, {"clipboard", "📋"}, {"file_folder", "📁"},
            {"open_file_folder", "📂"}, {"chart_with_upwards_trend", "📈"},
            {"chart_with_downwards_trend", "📉"}, {"bar_chart", "📊"}, {"lock", "🔒"},
            {"unlock", "🔓"}, {"key", "🔑"}, {"hammer", "🔨"}, {"wrench", "🔧"},
            {"gear", "⚙️"}, {"nut_and_bolt", "🔩"}, {"toolbox", "🧰"}, {"package", "📦"},
            {"mag", "🔍"}, {"bulb", "💡"}, {"battery", "🔋"}, {"electric_plug", "🔌"},
            {"bell", "🔔"}, {"loudspeaker", "📢"}, {"mega", "📣"}, {"hourglass", "⌛"},
            {"watch", "⌚"}, {"alarm_clock", "⏰"}, {"stopwatch", "⏱️"}, {"lipstick", "💄"},
            {"moneybag", "💰"}, {"dollar", "💵"}, {"gem", "💎"}, {"white_check_mark", "✅"},
            {"heavy_check_mark", "✔️"}, {"ballot_box_with_check", "☑️"}, {"x", "❌"},
            {"negative_squared_cross_mark", "❎"}, {"warning", "⚠️"}, {"no_entry", "⛔"},
            {"no_entry_sign", "🚫"}, {"construction", "🚧"}, {"rotating_light", "🚨"},
            {"question", "❓"}, {"grey_question", "❔"}, {"exclamation", "❗"},
            {"heavy_exclamation_mark", "❗"}, {"bangbang", "‼️"}, {"information_source", "ℹ️"},
            {"heavy_plus_sign", "➕"}, {"heavy_minus_sign", "➖"}, {"arrow_right", "➡️"},
            {"arrow_left", "⬅️"}, {"arrow_up", "⬆️"}, {"arrow_down", "⬇️"},
            {"arrows_counterclockwise", "🔄"}, {"repeat", "🔁"}, {"recycle", "♻️"},
            {"red_circle", "🔴"}, {"large_blue_circle", "🔵"}, {"green_circle", "🟢"},
            {"yellow_circle", "🟡"}, {"white_circle", "⚪"}, {"black_circle", "⚫"},
            {"new", "🆕"}, {"free", "🆓"}, {"up", "🆙"}, {"cool", "🆒"}, {"ok", "🆗"},
            {"sos", "🆘"}, {"copyright", "©️"}, {"registered", "®️"}, {"tm", "™️"},
            {"zzz", "💤"}, {"speech_balloon", "💬"}, {"thought_balloon", "💭"},
            {"art", "🎨"}, {"musical_note", "🎵"}, {"notes", "🎶"}, {"video_game", "🎮"},
            {"dart", "🎯"}, {"checkered_flag", "🏁"}, {"triangular_flag_on_post", "🚩"},
            {"cn", "🇨🇳"}, {"jack_o_lantern", "🎃"}, {"christmas_tree", "🎄"},
            {"santa", "🎅"}, {"balloon", "🎈"}, {"lollipop", "🍭"}, {"candy", "🍬"},
            {"money_with_wings", "💸"}, {"shipit", "🐿️"}, {"octocat", "🐙"},
            {"white_flag", "🏳️"}, {"pirate_flag", "🏴‍☠️"}, {"ambulance", "🚑"},
            {"lipstick", "💄"}, {"lock_with_ink_pen", "🔏"}, {"twisted_rightwards_arrows", "🔀"},
            {"card_file_box", "🗃️"}, {"wastebasket", "🗑️"}, {"truck", "🚚"},
            {"busts_in_silhouette", "👥"}, {"technologist", "🧑‍💻"}, {"man_technologist", "👨‍💻"},
            {"woman_technologist", "👩‍💻"}, {"brain", "🧠"}, {"coffin", "⚰️"},
        };
        QHash<QString, QString> map;
        // Both halves are decoded from UTF-8, so the keys match the captured text and the values
        // keep their multi-code-point sequences intact.
        for (const auto &pair : pairs)
            map.insert(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1]));
        return map;
    }();
    return table;
}

QString replaceInText(const QString &text) {
    // A code is a colon, then one or more lowercase letters, digits, underscores, plus or minus
    // signs, then a colon. Capitals and spaces never match, so :Smile: and : smile : stay as
    // typed. The expression is static, so it is compiled once.
    static const QRegularExpression code(QStringLiteral(":([a-z0-9_+-]+):"));
    QString result;
    qsizetype from = 0;
    // Matches never overlap, so the closing colon of one candidate can't open the next. In
    // ":x:smile:" the unknown ":x:" is tried first, and "smile:" is left without an opening colon,
    // so it is not replaced.
    for (auto it = code.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto found = emojiTable().constFind(match.captured(1));
        // An unknown name is left as typed: from does not move, so its text goes out with the next
        // copied slice.
        if (found == emojiTable().constEnd())
            continue;
        // Copies the text between the previous replacement and this match, then the emoji, and
        // moves past the closing colon. For "a :wave: b", the match spans 2 to 8, the result
        // becomes "a 👋", from becomes 8, and the return appends " b".
        result += text.mid(from, match.capturedStart() - from) + *found;
        from = match.capturedEnd();
    }
    // The tail after the last replaced code, or the whole text when nothing was replaced.
    return result + text.mid(from);
}

} // namespace

// Leaves fenced code blocks, indented lines and backtick code spans alone, so short codes written
// as literal code keep their colons.
QString replaceEmojiShortCodes(const QString &markdown) {
    // Splitting on '\n' keeps empty lines, so the join at the end restores the same line breaks. A
    // trailing '\r' stays on its line, and trimmed() ignores it for the fence checks.
    QStringList lines = markdown.split(QLatin1Char('\n'));
    QString fence;
    for (QString &line : lines) {
        const QString trimmed = line.trimmed();
        // A line starting with ``` or ~~~ (after trimming) opens a fence. Its first three
        // characters are remembered, and the fence line itself is kept unchanged.
        if (fence.isEmpty() && (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~")))) {
            fence = trimmed.left(3);
            continue;
        }
        // Inside a fence, each line is skipped until one starts with the same three characters. A
        // ~~~ line inside a ``` fence does not close it, and an unclosed fence runs to the end of
        // the text.
        if (!fence.isEmpty()) {
            if (trimmed.startsWith(fence))
                fence.clear();
            continue;
        }
        if (line.startsWith(QLatin1String("    ")) || line.startsWith(QLatin1Char('\t')))
            continue; // an indented code block
        // Outside inline code spans only.
        QString rebuilt;
        // Even-numbered pieces lie outside backtick pairs and odd-numbered ones inside. For "a
        // `x:smile:` :smile:" the pieces are "a ", "x:smile:" and " :smile:", and only the first
        // and third are passed on for replacement.
        const QStringList spans = line.split(QLatin1Char('`'));
        for (qsizetype i = 0; i < spans.size(); ++i) {
            if (i > 0)
                rebuilt += QLatin1Char('`');
            // The condition holds for exactly the even indexes, so text after a lone backtick
            // counts as inside a span. For "`:smile:" the pieces are "" and ":smile:", and the
            // second is kept as typed. Re-adding a backtick before each piece after the first
            // restores the line's original backticks.
            rebuilt += (i % 2 == 0 || i == spans.size() - 1) && i % 2 == 0 ? replaceInText(spans[i]) : spans[i];
        }
        line = rebuilt;
    }
    // Rejoins the lines with '\n', so the line count matches the input.
    return lines.join(QLatin1Char('\n'));
}

} // namespace vantle
