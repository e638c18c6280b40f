#pragma once
// Labels for a text that may be longer than the room for it. ElidedLabel: one line that shows a
// text too long for it without its middle, and the whole text in its tool tip unless it has a tool
// tip of its own. WrappingLabel: the whole text on as many lines as it takes, broken between
// words where it can and inside a word (a long device path) where it must. text() and screen
// readers always have all of it.

#include <QLabel>

class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QString shownText() const;  // the text as painted

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class WrappingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QStringList shownLines() const;  // the text as painted, line by line
    // The height the whole text takes at this width, margins included.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList Lines(int textWidth) const;
};
