#pragma once
// A one-line label that shows a text too long for it without its middle, and the whole text in
// its tool tip unless it has a tool tip of its own; text() and screen readers always have all of
// it.

#include <QLabel>

class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QString shownText() const;  // the text as painted

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
