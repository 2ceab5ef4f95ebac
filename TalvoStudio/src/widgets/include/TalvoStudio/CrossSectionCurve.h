#pragma once

// The cross-section plot's curve. Qwt 6.1's curve headers do not compile as C++20 (a
// destructor declared with a template-id), so only this unit, built as C++17, includes them.

#include <QPointF>
#include <QString>
#include <QVector>

class QwtPlot;
class QwtPlotCurve;

namespace TalvoQt {

// A new curve titled `title`: blue solid pen of width 1, antialiased, no samples, attached.
QwtPlotCurve* createCurve(QwtPlot* plot, const QString& title);
void setCurveSamples(QwtPlotCurve* curve, const QVector<QPointF>& samples);
QVector<QPointF> curveSamples(const QwtPlotCurve* curve);
QString curveTitle(const QwtPlotCurve* curve);

} // namespace TalvoQt
