#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QsciLexer;
class QsciScintilla;

namespace vantle {

class NewDialog;

// The editor view of a local file: the file's text with syntax colours of the current theme,
// line numbers and folding. "保存" and its shortcut write the text back and say so at the bottom
// of the window; "关闭" and Escape close it, asking first when there are unsaved changes.
class TermEditor : public QWidget {
    Q_OBJECT
public:
    explicit TermEditor(const QString &path, QWidget *parent = nullptr);

    const QString &path() const { return m_path; }
    QsciScintilla *editor() const { return m_editor; }
    // The grammar the file is coloured with, such as "Bash" or "JSON".
    const QString &grammar() const { return m_grammar; }

    // Writes the whole text to the file; shows "内容已保存" for 800 ms, or "修改失败" with the
    // error.
    bool save();
    // Whether the text differs from what was loaded or last saved.
    bool isModified() const;
    // Closes at once without unsaved changes; with them, asks whether to drop them first.
    void requestClose();

    // The grammar for a file name: by the text after the last "." of the name; names without a
    // "." and extensions not in the table use JSON.
    static QString grammarForFileName(const QString &fileName);
    // The lexer that colours a grammar, with the light palette applied.
    static QsciLexer *lexerForGrammar(const QString &grammar, QObject *parent);

Q_SIGNALS:
    // The user chose to close the editor.
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_path;
    QString m_grammar;
    QLabel *m_title;
    QsciScintilla *m_editor;
};

// Opens the editor of a local file in the shared dialog, 80 % of the window wide.
NewDialog *openTermEditor(const QString &path, QWidget *anchor = nullptr);

} // namespace vantle
