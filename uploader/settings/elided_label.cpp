/*
 * ElidedLabel and WrappingLabel both paint their text themselves, within contentsRect(), in place
 * of QLabel's painting. ElidedLabel cuts out the middle of a text too wide for one line. When it
 * has cut something and no tool tip of its own is set, it shows the whole text as the tool tip.
 * WrappingLabel breaks the text with QTextLayout at the content width. heightForWidth() uses the
 * same Lines() routine as painting, so the height a layout gives it matches the lines painted.
 */
#include "elided_label.h"

#include <algorithm>

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

bool ElidedLabel::event(QEvent* event)
{
    // A tool tip of its own, where one was set, says more than the text.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && shownText() != text()) {
        // Returning true marks the event handled, so QLabel does not act on it as well.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

QStringList WrappingLabel::Lines(int textWidth) const
{
    QStringList lines;
    const QString all = text();
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Keeps the width at least 1 when the margins take all of a narrow label's width.
        line.setLineWidth(std::max(1, textWidth));
        lines << all.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

QStringList WrappingLabel::shownLines() const
{
    return Lines(contentsRect().width());
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Counts at least one line, so an empty text still keeps one line's height. For example, 3
    // lines at a 17 px line spacing with top and bottom margins of 2 give 55.
    const int lines = std::max<int>(1, int(Lines(width - margins.left() - margins.right()).size()));
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect line = contentsRect();
    line.setHeight(fontMetrics().lineSpacing());
    // Each line gets a band one lineSpacing tall below the last. Lines past the bottom of
    // contentsRect are clipped by the widget.
    for (const QString& text : shownLines()) {
        style()->drawItemText(&painter, line, int(Qt::AlignLeft | Qt::AlignTop), palette(), isEnabled(), text,
                              foregroundRole());
        line.translate(0, line.height());
    }
}
