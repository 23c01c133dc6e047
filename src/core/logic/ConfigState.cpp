/*
 * Defines the program's default settings and merges them into the stored "configs" box.
 * getDefaultConfigs builds fresh ConfigItem records through the item and option helpers on every
 * call. fetchConfigs walks those defaults, adds missing items, pushes changed labels, types and
 * choices into the stored items, and writes each change immediately. It then publishes the box's
 * records into configs. A failed write stops the merge and returns that failure, and configs is
 * left as it was.
 */
#include "ConfigState.h"

#include <QDir>
#include <QStandardPaths>

namespace vantle {

namespace {

// These are the three group labels shared by the items below.
const QString kGeneral = QStringLiteral("通用");
const QString kTerminal = QStringLiteral("终端");
const QString kMisc = QStringLiteral("杂项");

// options stays nullopt for items without choices, and fetchConfigs relies on that to skip the
// choice merge.
ConfigItemPtr item(const QString &group, const char *name, const QString &tips, const char *type,
                   BoxValue value, std::optional<QList<ConfigOptionPtr>> options = std::nullopt) {
    auto config = std::make_shared<ConfigItem>();
    config->group = group;
    config->name = QLatin1String(name);
    config->tips = tips;
    config->type = QLatin1String(type);
    config->value = std::move(value);
    config->options = std::move(options);
    return config;
}

// The ids match the values used as defaults of option items. For example, right_click_func
// defaults to 2, the id of its second choice.
ConfigOptionPtr option(qint64 id, const QString &name, const QString &tips) {
    auto choice = std::make_shared<ConfigOption>();
    choice->id = id;
    choice->name = name;
    choice->tips = tips;
    return choice;
}

} // namespace

QString ConfigState::defaultDownloadPath() {
    // If the platform gives no download folder, or only the home folder, the code falls back to
    // home/Downloads. The result is a VantleDownload subfolder of it. The folder is not created
    // here.
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || downloads == QDir::homePath())
        downloads = QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
    return QDir(downloads).filePath(QStringLiteral("VantleDownload"));
}

QList<ConfigItemPtr> ConfigState::getDefaultConfigs() {
    // New objects are built on each call, so fetchConfigs can store or copy these defaults without
    // sharing them with an earlier list. The order here only sets the merge order; configs is
    // published in the box's own order.
    return {
        item(kMisc, "shortcuts", QStringLiteral("快捷键映射配置"), "text", QString()),
        item(kMisc, "is_first_run", QStringLiteral("是否初次启动"), "switch", true),
        item(kMisc, "is_import_old_data", QStringLiteral("是否已经导入旧数据"), "switch", false),
        item(kMisc, "syn_pwd", QStringLiteral("云同步密码"), "text", QString()),
        item(kTerminal, "right_click_func", QStringLiteral("终端右键点击事件"), "option", 2,
             QList<ConfigOptionPtr>{
                 option(1, QStringLiteral("粘贴"), QStringLiteral("粘贴")),
                 option(2, QStringLiteral("打开右键菜单"), QStringLiteral("打开右键菜单"))}),
        item(kTerminal, "sync_time", QStringLiteral("云同步自动同步时机"), "option", 1,
             QList<ConfigOptionPtr>{
                 option(1, QStringLiteral("软件关闭前"), QStringLiteral("软件关闭前")),
                 option(2, QStringLiteral("发生修改时"), QStringLiteral("发生修改时")),
                 option(3, QStringLiteral("不自动同步"), QStringLiteral("不自动同步"))}),
        item(kTerminal, "term_font_size", QStringLiteral("终端默认字体大小(px)"), "number", 16),
        item(kTerminal, "select_copy", QStringLiteral("终端选中文本自动复制"), "switch", true),
        item(kTerminal, "sftp_auto_follow", QStringLiteral("SFTP自动跟随终端CD跳转目录"), "switch",
             true),
        item(kTerminal, "term_command_tips", QStringLiteral("快捷命令输入提示"), "switch", false),
        item(kMisc, "open_sync", QStringLiteral("是否开启云同步"), "switch", false),
        item(kTerminal, "term_auto_close_menu", QStringLiteral("打开终端时自动关闭左侧菜单"),
             "switch", false),
        item(kTerminal, "term_auto_open_panel", QStringLiteral("打开终端时自动打开右侧监控面板"),
             "switch", true),
        item(kTerminal, "font_family_term", QStringLiteral("终端字体"), "text",
             QStringLiteral("默认")),
        item(kGeneral, "theme_model", QStringLiteral("主题模式"), "option", 1,
             QList<ConfigOptionPtr>{option(1, QStringLiteral("暗色"), QStringLiteral("暗色模式")),
                                    option(2, QStringLiteral("亮色"), QStringLiteral("亮色模式"))}),
        item(kGeneral, "font_family", QStringLiteral("系统字体"), "text", QStringLiteral("默认")),
        item(kGeneral, "sftp_download_path", QStringLiteral("Sftp文件默认下载路径"), "text",
             defaultDownloadPath()),
    };
}

Result<void> ConfigState::fetchConfigs(Box *box) {
    for (const ConfigItemPtr &defaults : getDefaultConfigs()) {
        // Stored items are looked up by name, which is the key they were put under.
        auto stored = box->record<ConfigItem>(defaults->name);
        if (!stored) {
            // A missing setting is stored as its default, value included.
            if (auto put = box->put(defaults->name, BoxValue(defaults)); !put)
                return put;
            continue;
        }
        // Tips always follow the defaults, so a changed label reaches existing stores without
        // touching the value.
        if (stored->tips != defaults->tips) {
            stored->tips = defaults->tips;
            if (auto put = box->put(stored->name, BoxValue(stored)); !put)
                return put;
        }
        // A changed type also replaces the value with the default, so the old value is dropped
        // together with the old type.
        if (stored->type != defaults->type) {
            stored->type = defaults->type;
            stored->value = defaults->value;
            if (auto put = box->put(stored->name, BoxValue(stored)); !put)
                return put;
        }
        // Items without default choices stop here, and any options they have stored are left
        // untouched.
        if (!defaults->options)
            continue;
        // A stored item that gains choices also takes the default value. When its stored choices
        // differ from the defaults, the value is reset to the default as well; the inner
        // comparison only skips an identical assignment.
        if (!stored->options) {
            stored->options = defaults->options;
            stored->value = defaults->value;
        } else if (!stored->optionsEqual(defaults->options)) {
            stored->options = defaults->options;
            if (stored->value != defaults->value)
                stored->value = defaults->value;
        }
        // Every item with choices is written on each merge, even when nothing in it changed.
        if (auto put = box->put(stored->name, BoxValue(stored)); !put)
            return put;
    }
    // The published list comes from the box, so it also includes stored items that are not among
    // the defaults.
    configs.set(box->records<ConfigItem>());
    return {};
}

} // namespace vantle
