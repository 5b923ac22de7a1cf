/*
 * Turns a RaceChart into a picture and stores that picture as a PNG. renderRaceChart first has
 * layOut settle the fonts, legend width, plot area and axis ranges in one ChartLayout; the drawing
 * functions then read it without changing it, so they agree on every coordinate. They share one
 * QPainter and paint from back to front, each setting the pens and fonts it needs, because the
 * state left by the one before stays in force. saveRaceChart renders a chart and replaces the old
 * file only once the new one is written.
 */
#include "numora/racechartimage.h"

#include <QFont>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "numora/text.h"

namespace numora::race {

namespace {

// Slots outside 0 to 3 take the nearest colour instead of reading past the table: slot 7 is drawn
// like slot 3.
QColor colourOf(int slot) {
    const Rgb& c = slotColours()[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
    return QColor(c.r, c.g, c.b);
}

// A step of 1, 2 or 5 times a power of ten that cuts the range into about
// `parts` pieces.
int niceStep(int range, int parts) {
    // Raw is held at 1 or more so that the logarithm is never negative and the step stays whole.
    // For a range of 730 in 6 parts, raw is about 121.7 and power 100; 1 * 100 is too small, so
    // the step is 200.
    const double raw = std::max(1.0, static_cast<double>(range) / parts);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw)
            return std::max(1, static_cast<int>(factor * power));
    }
    return std::max(1, static_cast<int>(10 * power));
}

// Sizes are in pixels, not points, so the text keeps its proportion to the image whatever the
// screen's resolution.
QFont chartFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Where everything of one chart goes, worked out before anything is drawn.
struct ChartLayout {
    int w = 0;
    int h = 0;
    QFont small;
    QFont label;
    QFont title;
    int smallHeight = 0;
    int labelHeight = 0;
    // The legend on the right, and its entries in the order of the series.
    int legendWidth = 0;
    // entries[i] belongs to chart.series[i]; drawLegend relies on this pairing.
    std::vector<QString> entries;
    QRect plot;
    int lastQuestion = 1;
    // The score axis: from low to high in steps of yStep.
    int low = 0;
    // Must stay above low, since yOf divides by their difference.
    int high = 1;
    int yStep = 1;
    QuestionAxis axis;

    // A point beyond the axes (only a chart not built by the recorder has one)
    // sits on their edge.
    double xOf(double question) const {
        // The extra half lets the last level span reach its right edge: with 6 questions,
        // positions up to 6.5 are kept.
        return axis.x(std::clamp(question, 0.0, lastQuestion + 0.5));
    }
    // Screen y grows downwards, so the score's share of the height is taken off the bottom: on an
    // axis from -200 to 800, a score of 300 lands half way up.
    double yOf(double score) const {
        return plot.bottom() -
               plot.height() * (std::clamp<double>(score, low, high) - low) / (high - low);
    }
};

// The legend's entries, and its width: as wide as its longest entry.
void layOutLegend(const RaceChart& chart, const QFontMetrics& labelMetrics, ChartLayout& layout) {
    int legendWidth = 0;
    for (const Series& s : chart.series) {
        QString entry = QString::fromStdString(text::toUtf8(s.name));
        if (s.slot == chart.ownSlot)
            entry = QStringLiteral("★ ") + entry;
        const int last = s.points.empty() ? 0 : s.points.back().second;
        // arg() runs on this literal alone, before it is appended, so a "%1" inside a player's
        // name is left as it is.
        entry += QStringLiteral("  %1 pts.").arg(last);
        if (s.released)
            entry += QStringLiteral(" (解除)");
        layout.entries.push_back(entry);
        legendWidth = std::max(legendWidth, labelMetrics.horizontalAdvance(entry));
    }
    // The 40 covers the 30 pixels drawLegend keeps for the colour stroke, plus 10 to spare. The
    // cap of a third of the image stops a very long name from squeezing out the plot.
    layout.legendWidth = std::min(legendWidth + 40, layout.w / 3);
}

// The order matters: the legend needs the image width and the label font, the plot gives up the
// legend's width on its right, and the question axis is measured from the finished plot.
ChartLayout layOut(const RaceChart& chart, QSize size) {
    ChartLayout layout;
    layout.w = size.width();
    layout.h = size.height();
    // Text grows with the image height, down to a readable minimum: a height of 900 gives 20, 23
    // and 32 pixels.
    layout.small = chartFont(std::max(9, layout.h / 45));
    layout.label = chartFont(std::max(10, layout.h / 38));
    layout.title = chartFont(std::max(12, layout.h / 28), true);
    const QFontMetrics smallMetrics(layout.small);
    const QFontMetrics labelMetrics(layout.label);
    layout.smallHeight = smallMetrics.height();
    layout.labelHeight = labelMetrics.height();
    layOutLegend(chart, labelMetrics, layout);

    layout.plot =
        QRect(QPoint(70, 50 + layout.labelHeight),
              QPoint(layout.w - 20 - layout.legendWidth, layout.h - 50 - layout.smallHeight));
    layout.lastQuestion = chart.lastQuestion();
    int low = chart.scoreRange().first;
    int high = chart.scoreRange().second;
    const int yStep = niceStep(std::max(1, high - low), 6);
    // Both ends move outwards to multiples of the step, so the grid also meets 0 when the range
    // spans it. Scores from -30 to 700 with step 200 give an axis from -200 to 800. The division
    // is done in double because int division would round -30 / 200 to 0 and cut off the negative
    // scores.
    low = static_cast<int>(std::floor(static_cast<double>(low) / yStep)) * yStep;
    high = static_cast<int>(std::ceil(static_cast<double>(high) / yStep)) * yStep;
    // Happens when all scores are equal and on a multiple of the step, as at the start: 0 to 0
    // becomes 0 to 1.
    if (high == low)
        high = low + yStep;
    layout.low = low;
    layout.high = high;
    layout.yStep = yStep;
    layout.axis = QuestionAxis{static_cast<double>(layout.plot.left()),
                               static_cast<double>(layout.plot.width()), layout.lastQuestion};
    return layout;
}

void drawTitle(QPainter& painter, const ChartLayout& layout) {
    painter.setFont(layout.title);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 8, layout.w, QFontMetrics(layout.title).height()), Qt::AlignHCenter,
                     QStringLiteral("得点の推移"));
}

// Roulette questions: a pale band over the question and a mark under the axis.
void drawRouletteBands(QPainter& painter, const RaceChart& chart, const ChartLayout& layout) {
    const QRect& plot = layout.plot;
    painter.setFont(layout.small);
    for (int number : chart.rouletteQuestions()) {
        const auto [from, to] = layout.axis.band(number);
        painter.fillRect(QRectF(from, plot.top(), to - from, plot.height()), QColor(255, 236, 160));
        painter.setPen(QColor(200, 140, 0));
        // One text row below the question number, so that both fit under the same question.
        painter.drawText(QRectF(layout.xOf(number) - 20, plot.bottom() + layout.smallHeight + 2, 40,
                                layout.smallHeight),
                         Qt::AlignHCenter, QStringLiteral("ル"));
    }
}

// The score grid with its labels, the question ticks with theirs, and the
// names of the two axes.
void drawGridAndLabels(QPainter& painter, const ChartLayout& layout) {
    const QRect& plot = layout.plot;
    const int small = layout.smallHeight;
    painter.setFont(layout.small);
    painter.setPen(QColor(220, 220, 220));
    for (int y = layout.low; y <= layout.high; y += layout.yStep)
        painter.drawLine(QPointF(plot.left(), layout.yOf(y)), QPointF(plot.right(), layout.yOf(y)));
    painter.setPen(Qt::black);
    for (int y = layout.low; y <= layout.high; y += layout.yStep) {
        painter.drawText(QRectF(0, layout.yOf(y) - small / 2.0, plot.left() - 6, small),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(y));
    }
    // Thins out the ticks so that their labels don't collide: 30 questions give a step of 2, 50 a
    // step of 5.
    const int xStep = niceStep(layout.lastQuestion, 15);
    for (int q = 0; q <= layout.lastQuestion; q += xStep) {
        painter.drawLine(QPointF(layout.xOf(q), plot.bottom()),
                         QPointF(layout.xOf(q), plot.bottom() + 4));
        painter.drawText(QRectF(layout.xOf(q) - 20, plot.bottom() + 4, 40, small), Qt::AlignHCenter,
                         QString::number(q));
    }
    painter.drawText(QRect(0, layout.h - small - 6, layout.w - layout.legendWidth, small),
                     Qt::AlignHCenter, QStringLiteral("問題"));
    painter.drawText(QRect(8, plot.top() - layout.labelHeight - 6, 120, layout.labelHeight),
                     Qt::AlignLeft, QStringLiteral("得点"));
}

// Level boundaries between the questions, with the level over each span.
void drawLevels(QPainter& painter, const RaceChart& chart, const ChartLayout& layout) {
    const QRect& plot = layout.plot;
    const std::vector<LevelSpan> levels = chart.levels();
    painter.setFont(layout.label);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const LevelSpan& span = levels[i];
        if (i > 0) {
            QPen dashed(QColor(90, 90, 90), 1.5, Qt::DashLine);
            painter.setPen(dashed);
            // Half a question before the span's first, so the line falls between two questions: a
            // level starting at question 3 is marked at 2.5. The first span has no level before it
            // and gets no line.
            const double x = layout.xOf(span.first - 0.5);
            painter.drawLine(QPointF(x, plot.top() - 4), QPointF(x, plot.bottom()));
        }
        painter.setPen(QColor(60, 60, 60));
        const double from = std::max<double>(plot.left(), layout.xOf(span.first - 0.5));
        const double to = std::min<double>(plot.right(), layout.xOf(span.last + 0.5));
        painter.drawText(
            QRectF(from, plot.top() - layout.labelHeight - 4, to - from, layout.labelHeight),
            Qt::AlignHCenter, QStringLiteral("Lv.%1").arg(span.level));
    }
}

void drawAxes(QPainter& painter, const ChartLayout& layout) {
    const QRect& plot = layout.plot;
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    // When 0 is the lowest value the bottom axis already shows it, so the extra line is drawn only
    // with 0 strictly inside the range.
    if (layout.low < 0 && layout.high > 0) {
        painter.setPen(QPen(QColor(120, 120, 120), 1));
        painter.drawLine(QPointF(plot.left(), layout.yOf(0)), QPointF(plot.right(), layout.yOf(0)));
    }
}

// One line per player; the viewer's own line is drawn thicker, and on top.
void drawLines(QPainter& painter, const RaceChart& chart, const ChartLayout& layout) {
    for (const Series* line : drawingOrder(chart)) {
        const Series& s = *line;
        // front() below needs at least one point; a player without any still appears in the
        // legend, with 0 points.
        if (s.points.empty())
            continue;
        const QColor colour = colourOf(s.slot);
        QPainterPath path(
            QPointF(layout.xOf(s.points.front().first), layout.yOf(s.points.front().second)));
        for (std::size_t i = 1; i < s.points.size(); ++i)
            path.lineTo(layout.xOf(s.points[i].first), layout.yOf(s.points[i].second));
        painter.setPen(QPen(colour, s.slot == chart.ownSlot ? 4.0 : 2.5, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        // The brush still holds the previous player's colour from the dots; without this reset,
        // drawPath would fill the area under the line.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        // The dots are all that shows of a player with a single point, since a path without a
        // lineTo strokes nothing.
        for (const auto& [question, score] : s.points)
            painter.drawEllipse(QPointF(layout.xOf(question), layout.yOf(score)), 3.0, 3.0);
    }
}

// The legend, in the order the players first scored.
void drawLegend(QPainter& painter, const RaceChart& chart, const ChartLayout& layout) {
    const int label = layout.labelHeight;
    const int x = layout.w - layout.legendWidth;
    painter.setFont(layout.label);
    int y = layout.plot.top();
    // The chart must be the one the layout was made from, or entries[i] would name the wrong
    // player or run past the end.
    for (std::size_t i = 0; i < chart.series.size(); ++i) {
        const QColor colour = colourOf(chart.series[i].slot);
        painter.setPen(QPen(colour, 4));
        painter.drawLine(x, y + label / 2, x + 24, y + label / 2);
        painter.setPen(colour);
        painter.drawText(QRect(x + 30, y, layout.legendWidth - 30, label),
                         Qt::AlignLeft | Qt::AlignVCenter, layout.entries[i]);
        y += label + 8;
    }
    painter.setFont(layout.small);
    painter.setPen(QColor(200, 140, 0));
    painter.drawText(QRect(x, y + 8, layout.legendWidth, layout.smallHeight), Qt::AlignLeft,
                     QStringLiteral("ル = ルーレット問題"));
}

}  // namespace

// The roulette bands are opaque and must come before the grid, which they would otherwise hide;
// the players' lines come after grid, levels and axes to stay on top. The fonts need a running
// QGuiApplication.
QImage renderRaceChart(const RaceChart& chart, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background has to be filled first.
    image.fill(Qt::white);
    const ChartLayout layout = layOut(chart, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTitle(painter, layout);
    drawRouletteBands(painter, chart, layout);
    drawGridAndLabels(painter, layout);
    drawLevels(painter, chart, layout);
    drawAxes(painter, layout);
    drawLines(painter, chart, layout);
    drawLegend(painter, chart, layout);
    // Ends painting while the image is still here, before it is handed to the caller.
    painter.end();
    return image;
}

// Returns true only after a successful commit. On failure the reason goes to *error, if given; on
// success *error is left untouched.
bool saveRaceChart(const RaceChart& chart, const QString& file, QString* error) {
    // Written beside the file and put in its place only when whole: a full
    // disk leaves the last chart as it was, never half of a new one.
    QSaveFile out(file);
    QString why;
    // Opening comes first, so a missing folder is reported without drawing the chart.
    if (out.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&out, "png");
        if (!writer.write(renderRaceChart(chart))) {
            // A device error, such as a full disk, says more than the writer's general message. It
            // is read before cancelWriting(), which sets an error of its own to make sure the
            // temporary file is dropped.
            why = out.error() != QFileDevice::NoError ? out.errorString() : writer.errorString();
            out.cancelWriting();
        } else if (out.commit()) {
            return true;
        } else {
            // Writing can still fail here, when the last data is flushed or the file is renamed
            // into place.
            why = out.errorString();
        }
    } else {
        why = out.errorString();
    }
    if (error)
        *error = why;
    return false;
}

}  // namespace numora::race
