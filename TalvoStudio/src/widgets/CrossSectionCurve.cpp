/*
 * Thin helpers around a Qwt curve, so that code which plots a line of samples can create it, fill
 * it and read it back without making Qwt's own calls.
 */
#include <TalvoStudio/CrossSectionCurve.h>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_text.h>

#include <QPen>

namespace TalvoQt {

QwtPlotCurve* createCurve(QwtPlot* plot, const QString& title)
{
    auto* curve = new QwtPlotCurve(title);
    curve->setPen(QPen(Qt::blue, 1.0, Qt::SolidLine));
    curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    curve->setSamples(QVector<QPointF>());
    // The plot deletes its attached items by default, so the caller need not delete the returned
    // pointer.
    curve->attach(plot);
    return curve;
}

void setCurveSamples(QwtPlotCurve* curve, const QVector<QPointF>& samples) { curve->setSamples(samples); }

QVector<QPointF> curveSamples(const QwtPlotCurve* curve)
{
    QVector<QPointF> samples;
    for (size_t i = 0; i < curve->dataSize(); ++i)
        samples.append(curve->sample(int(i)));
    return samples;
}

QString curveTitle(const QwtPlotCurve* curve) { return curve->title().text(); }

} // namespace TalvoQt
