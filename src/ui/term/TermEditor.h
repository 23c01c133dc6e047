#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QsciLexer;
class QsciScintilla;

namespace vantle {

class NewDialog;

// The editor view of a local file: the file's text with syntax colours of a light theme, line
// numbers and folding. Its save shortcut writes the text back and says so at the bottom of the
// window.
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

    // The grammar for a file name: by the text after the last "." of the name; names without a
    // "." and extensions not in the table use JSON.
    static QString grammarForFileName(const QString &fileName);
    // The lexer that colours a grammar, with the light palette applied.
    static QsciLexer *lexerForGrammar(const QString &grammar, QObject *parent);

private:
    QString m_path;
    QString m_grammar;
    QLabel *m_title;
    QsciScintilla *m_editor;
};

// Opens the editor of a local file in the shared dialog, 80 % of the window wide.
NewDialog *openTermEditor(const QString &path, QWidget *anchor = nullptr);

} // namespace vantle
