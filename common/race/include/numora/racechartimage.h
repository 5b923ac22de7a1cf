#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include "numora/racechart.h"

// The one picture of a race, drawn with QPainter into an image: the client's
// "グラフ" window shows it and saves it, the headless server writes it. It
// needs a QGuiApplication (the "offscreen" platform will do) for its fonts,
// never a display.
namespace numora::race {

inline constexpr QSize kChartSize{960, 540};

QImage renderRaceChart(const RaceChart& chart, QSize size = kChartSize);

// Renders and writes a PNG file; false with a reason when it cannot be written.
bool saveRaceChart(const RaceChart& chart, const QString& file, QString* error = nullptr);

}  // namespace numora::race
