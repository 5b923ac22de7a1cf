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

QColor colourOf(int slot) {
    const Rgb& c = slotColours()[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
    return QColor(c.r, c.g, c.b);
}

// A step of 1, 2 or 5 times a power of ten that cuts the range into about
// `parts` pieces.
int niceStep(int range, int parts) {
    const double raw = std::max(1.0, static_cast<double>(range) / parts);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw)
            return std::max(1, static_cast<int>(factor * power));
    }
    return std::max(1, static_cast<int>(10 * power));
}

QFont chartFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace

QImage renderRaceChart(const RaceChart& chart, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const int w = size.width();
    const int h = size.height();
    const QFont small = chartFont(std::max(9, h / 45));
    const QFont label = chartFont(std::max(10, h / 38));
    const QFont title = chartFont(std::max(12, h / 28), true);
    const QFontMetrics smallMetrics(small);
    const QFontMetrics labelMetrics(label);

    // The legend on the right is as wide as its longest entry.
    int legendWidth = 0;
    std::vector<QString> entries;
    for (const Series& s : chart.series) {
        QString entry = QString::fromStdString(text::toUtf8(s.name));
        if (s.slot == chart.ownSlot)
            entry = QStringLiteral("★ ") + entry;
        const int last = s.points.empty() ? 0 : s.points.back().second;
        entry += QStringLiteral("  %1 pts.").arg(last);
        if (s.released)
            entry += QStringLiteral(" (解除)");
        entries.push_back(entry);
        legendWidth = std::max(legendWidth, labelMetrics.horizontalAdvance(entry));
    }
    legendWidth = std::min(legendWidth + 40, w / 3);

    const QRect plot(QPoint(70, 50 + labelMetrics.height()),
                     QPoint(w - 20 - legendWidth, h - 50 - smallMetrics.height()));
    const int lastQuestion = chart.lastQuestion();
    // Plain variables, not a structured binding: the lambdas below use them,
    // which clang before 16 does not allow for a binding.
    int low = chart.scoreRange().first;
    int high = chart.scoreRange().second;
    const int yStep = niceStep(std::max(1, high - low), 6);
    low = static_cast<int>(std::floor(static_cast<double>(low) / yStep)) * yStep;
    high = static_cast<int>(std::ceil(static_cast<double>(high) / yStep)) * yStep;
    if (high == low)
        high = low + yStep;
    const QuestionAxis axis{static_cast<double>(plot.left()), static_cast<double>(plot.width()),
                            lastQuestion};
    // A point beyond the axes (only a chart not built by the recorder has one)
    // sits on their edge.
    auto xOf = [&](double question) {
        return axis.x(std::clamp(question, 0.0, lastQuestion + 0.5));
    };
    auto yOf = [&](double score) {
        return plot.bottom() -
               plot.height() * (std::clamp<double>(score, low, high) - low) / (high - low);
    };

    painter.setFont(title);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 8, w, QFontMetrics(title).height()), Qt::AlignHCenter,
                     QStringLiteral("得点の推移"));

    // Roulette questions: a pale band over the question and a mark under the axis.
    painter.setFont(small);
    for (int number : chart.rouletteQuestions()) {
        const auto [from, to] = axis.band(number);
        painter.fillRect(QRectF(from, plot.top(), to - from, plot.height()), QColor(255, 236, 160));
        painter.setPen(QColor(200, 140, 0));
        painter.drawText(QRectF(xOf(number) - 20, plot.bottom() + smallMetrics.height() + 2, 40,
                                smallMetrics.height()),
                         Qt::AlignHCenter, QStringLiteral("ル"));
    }

    // Score grid and axis labels.
    painter.setPen(QColor(220, 220, 220));
    for (int y = low; y <= high; y += yStep)
        painter.drawLine(QPointF(plot.left(), yOf(y)), QPointF(plot.right(), yOf(y)));
    painter.setPen(Qt::black);
    for (int y = low; y <= high; y += yStep) {
        painter.drawText(
            QRectF(0, yOf(y) - smallMetrics.height() / 2.0, plot.left() - 6, smallMetrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, QString::number(y));
    }
    const int xStep = niceStep(lastQuestion, 15);
    for (int q = 0; q <= lastQuestion; q += xStep) {
        painter.drawLine(QPointF(xOf(q), plot.bottom()), QPointF(xOf(q), plot.bottom() + 4));
        painter.drawText(QRectF(xOf(q) - 20, plot.bottom() + 4, 40, smallMetrics.height()),
                         Qt::AlignHCenter, QString::number(q));
    }
    painter.drawText(
        QRect(0, h - smallMetrics.height() - 6, w - legendWidth, smallMetrics.height()),
        Qt::AlignHCenter, QStringLiteral("問題"));
    painter.drawText(QRect(8, plot.top() - labelMetrics.height() - 6, 120, labelMetrics.height()),
                     Qt::AlignLeft, QStringLiteral("得点"));

    // Level boundaries between the questions, with the level over each span.
    const std::vector<LevelSpan> levels = chart.levels();
    painter.setFont(label);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const LevelSpan& span = levels[i];
        if (i > 0) {
            QPen dashed(QColor(90, 90, 90), 1.5, Qt::DashLine);
            painter.setPen(dashed);
            const double x = xOf(span.first - 0.5);
            painter.drawLine(QPointF(x, plot.top() - 4), QPointF(x, plot.bottom()));
        }
        painter.setPen(QColor(60, 60, 60));
        const double from = std::max<double>(plot.left(), xOf(span.first - 0.5));
        const double to = std::min<double>(plot.right(), xOf(span.last + 0.5));
        painter.drawText(
            QRectF(from, plot.top() - labelMetrics.height() - 4, to - from, labelMetrics.height()),
            Qt::AlignHCenter, QStringLiteral("Lv.%1").arg(span.level));
    }

    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    if (low < 0 && high > 0) {
        painter.setPen(QPen(QColor(120, 120, 120), 1));
        painter.drawLine(QPointF(plot.left(), yOf(0)), QPointF(plot.right(), yOf(0)));
    }

    // One line per player; the viewer's own line is drawn thicker, and on top.
    for (const Series* line : drawingOrder(chart)) {
        const Series& s = *line;
        if (s.points.empty())
            continue;
        const QColor colour = colourOf(s.slot);
        QPainterPath path(QPointF(xOf(s.points.front().first), yOf(s.points.front().second)));
        for (std::size_t i = 1; i < s.points.size(); ++i)
            path.lineTo(xOf(s.points[i].first), yOf(s.points[i].second));
        painter.setPen(QPen(colour, s.slot == chart.ownSlot ? 4.0 : 2.5, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        for (const auto& [question, score] : s.points)
            painter.drawEllipse(QPointF(xOf(question), yOf(score)), 3.0, 3.0);
    }

    // The legend, in the order the players first scored.
    painter.setFont(label);
    int y = plot.top();
    for (std::size_t i = 0; i < chart.series.size(); ++i) {
        const QColor colour = colourOf(chart.series[i].slot);
        const int x = w - legendWidth;
        painter.setPen(QPen(colour, 4));
        painter.drawLine(x, y + labelMetrics.height() / 2, x + 24, y + labelMetrics.height() / 2);
        painter.setPen(colour);
        painter.drawText(QRect(x + 30, y, legendWidth - 30, labelMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, entries[i]);
        y += labelMetrics.height() + 8;
    }
    painter.setFont(small);
    painter.setPen(QColor(200, 140, 0));
    painter.drawText(QRect(w - legendWidth, y + 8, legendWidth, smallMetrics.height()),
                     Qt::AlignLeft, QStringLiteral("ル = ルーレット問題"));
    painter.end();
    return image;
}

bool saveRaceChart(const RaceChart& chart, const QString& file, QString* error) {
    // Written beside the file and put in its place only when whole: a full
    // disk leaves the last chart as it was, never half of a new one.
    QSaveFile out(file);
    QString why;
    if (out.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&out, "png");
        if (!writer.write(renderRaceChart(chart))) {
            why = out.error() != QFileDevice::NoError ? out.errorString() : writer.errorString();
            out.cancelWriting();
        } else if (out.commit()) {
            return true;
        } else {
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
