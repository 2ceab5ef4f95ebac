/*
 * Turns the dialog's controls into capture requests: frameSpec gathers the values on screen into
 * one FrameSpec, and the grab and live methods adjust it and emit it, so no camera call is made
 * here. Requests and saving read the spin boxes; the sliders are kept in step with them by pairs
 * of slots. A change to the iris list replaces the model's list, and the model reset then moves
 * the current row, which writes that row's value into the iris spin box and refreshes the buttons.
 * Button states combine the camera status, the list's length and the flag for running work.
 */
#include <TalvoStudio/GcpsDialog.h>

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/IrisListViewModel.h>
#include <TalvoStudio/UiGuards.h>

#include "ui_GcpsDialog.h"

#include <boost/numeric/conversion/cast.hpp>

#include <QEvent>
#include <QIcon>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

// Q_INIT_RESOURCE names a function of the global namespace.
static void initCaptureIcons() { Q_INIT_RESOURCE(capture_icons); }

namespace {

// loadSettings and slotSave share these keys; a key changed in one place alone would lose the
// stored value.
constexpr const char* hdrIrisKey = "GUI/HDRIris";
constexpr const char* maxLEDKey = "GUI/MaxLEDForSingle";

// Leaf values for the int controls; a value beyond int's range shows as its nearest end.
template <typename T> int toInt(T value)
{
    // In the signed branch, int's minimum converted to an unsigned type would lie above int's
    // maximum, and std::clamp requires ordered bounds. An unsigned 3000000000 comes out as
    // 2147483647.
    if constexpr (std::is_unsigned_v<T>)
        return int(std::min<std::uint64_t>(value, std::uint64_t(std::numeric_limits<int>::max())));
    else
        return int(std::clamp<T>(value, T(std::numeric_limits<int>::min()), T(std::numeric_limits<int>::max())));
}

} // namespace

GcpsDialog::GcpsDialog(GcpsDialogServices dialogServices, QWidget* parent)
    : QDialog(parent), services(std::move(dialogServices)), ui(new Ui::GcpsDialog), model(nullptr)
{
    // Resources linked in from a static library must be registered before an icon path is looked
    // up.
    initCaptureIcons();
    ui->setupUi(this);
    const std::pair<QPushButton*, const char*> icons[] = {
        {ui->measureButton, ":/icons/camera.png"},
        {ui->measureHDRButton, ":/icons/HDR.png"},
        {ui->measureLiveButton, ":/icons/Video.png"},
        {ui->measureStopButton, ":/icons/stop.png"},
    };
    for (const auto& [button, icon] : icons) {
        button->setIconSize(QSize(37, 32));
        button->setIcon(QIcon(QString::fromLatin1(icon)));
    }
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The slider's 200 steps carry no unit; the two LED slots spread them over the range of the
    // LED box.
    ui->ledCurrentSlider->setRange(0, 200);
    ui->ledCurrentSlider->setValue(200);
    ui->measureStopButton->setEnabled(false);

    // The dialog is the model's parent and deletes it; the view does not take ownership.
    model = new IrisListViewModel(this);
    ui->irisListView->setModel(model);
    ui->irisListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->irisListView->setSelectionMode(QAbstractItemView::SingleSelection);

    // Loading comes before the connections, so that it runs no handler.
    loadSettings(services.settings ? services.settings() : Talvo::Settings());

    connect(ui->measureButton, &QPushButton::clicked, this, &GcpsDialog::grab);
    connect(ui->measureHDRButton, &QPushButton::clicked, this, &GcpsDialog::grabHDR);
    connect(ui->measureLiveButton, &QPushButton::clicked, this, &GcpsDialog::startLive);
    connect(ui->measureStopButton, &QPushButton::clicked, this, &GcpsDialog::stopLive);
    connect(ui->irisAddButton, &QPushButton::clicked, this, &GcpsDialog::slotAddIrisValue);
    connect(ui->irisDeleteButton, &QPushButton::clicked, this, &GcpsDialog::slotDeleteIrisValue);
    connect(ui->irisClearButton, &QPushButton::clicked, this, &GcpsDialog::slotClearIrisValues);
    connect(ui->irisSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, &GcpsDialog::slotHandleIrisValueChanged);
    connect(ui->irisSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, &GcpsDialog::slotHandleIrisSpinBoxChanged);
    // The view connected itself to the model in setModel, so its selection is already cleared when
    // this slot picks a new current row.
    connect(model, &QAbstractItemModel::modelReset, this, &GcpsDialog::slotHandleIrisValuesReset);
    // The selection model exists since setModel. Another model in the view would bring a new
    // selection model, and this connection would be lost.
    connect(ui->irisListView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &GcpsDialog::slotHandleIrisIndexChanged);
    connect(ui->setDefaultButton, &QPushButton::clicked, this, &GcpsDialog::slotSetDefault);
    connect(ui->saveButton, &QPushButton::clicked, this, &GcpsDialog::slotSave);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->ledCurrentSlider, &QSlider::valueChanged, this, &GcpsDialog::slotHandleLEDSliderChanged);
    connect(ui->minLEDBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
        &GcpsDialog::slotHandleLEDSpinBoxChanged);
    connect(ui->exposureTimeSlider, &QSlider::valueChanged, this, &GcpsDialog::slotHandleExposureTimeSliderChanged);
    connect(ui->exposureTimeSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &GcpsDialog::slotHandleExposureTimeSpinBoxChanged);
    connect(ui->irisSlider, &QSlider::valueChanged, this, &GcpsDialog::slotHandleIrisSliderChanged);

    // The buttons start as the camera's state allows, before its first status report.
    updateIrisButtons();
    slotEnableMeasurementControlsFromState(services.status ? services.status() : Talvo::CameraStatus());
}

// The widgets are children of the dialog and go with it; this frees the structure that points to
// them.
GcpsDialog::~GcpsDialog() { delete ui; }

std::uint64_t GcpsDialog::irisCount() const { return model->values().size(); }

void GcpsDialog::loadSettings(Talvo::Settings settings)
{
    std::vector<std::uint64_t> list;
    if (const TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance())
        list = store->unsignedListValue(hdrIrisKey);
    // Without a store or a stored list, the settings' own iris becomes the single entry, so the
    // list is not empty.
    if (list.empty())
        list.push_back(settings.iris().value());
    // insertIrisValue relies on ascending order, which the stored list need not have.
    std::sort(list.begin(), list.end());
    model->setValues(std::move(list));
    ui->irisListView->setCurrentIndex(model->index(0, 0));

    // With signals blocked, spin box and slider do not follow each other, so both are set by hand.
    // Each range comes before its value because setValue clips to the range in force.
    const TalvoQt::SignalBlocker blocker(
        {ui->irisSpinBox, ui->irisSlider, ui->exposureTimeSpinBox, ui->exposureTimeSlider, ui->minLEDBox});
    const auto iris = settings.iris().range();
    ui->irisSlider->setRange(toInt(iris.min()), toInt(iris.max()));
    ui->irisSpinBox->setRange(toInt(iris.min()), toInt(iris.max()));
    // When the handlers are already connected, the list reset above has moved the box to the first
    // row's value; this puts the settings' iris in its place.
    ui->irisSpinBox->setValue(toInt(settings.iris().value()));
    ui->irisSlider->setValue(toInt(settings.iris().value()));

    const auto exposure = settings.exposureTime().range();
    ui->exposureTimeSpinBox->setRange(toInt(exposure.min().count()), toInt(exposure.max().count()));
    ui->exposureTimeSlider->setRange(toInt(exposure.min().count()), toInt(exposure.max().count()));
    ui->exposureTimeSpinBox->setValue(toInt(settings.exposureTime().value().count()));
    ui->exposureTimeSlider->setValue(toInt(settings.exposureTime().value().count()));

    const auto brightness = settings.brightness().range();
    ui->minLEDBox->setRange(brightness.min(), brightness.max());
    ui->minLEDBox->setValue(settings.brightness().value());

    const TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance();
    ui->checkBoxAlwaysUseMax->setChecked(store != nullptr && store->boolValue(maxLEDKey, false));
}

// The use-maximum choice travels as a flag beside the box's own brightness, so the receiver can
// decide per kind of capture. The exposure time is in microseconds.
Talvo::FrameSpec GcpsDialog::frameSpec() const
{
    Talvo::FrameSpec spec;
    spec.raw = raw;
    spec.useMaxBrightness = ui->checkBoxAlwaysUseMax->isChecked();
    spec.brightness = float(ui->minLEDBox->value());
    spec.iris = std::uint64_t(std::max(0, ui->irisSpinBox->value()));
    spec.irisHDRValues = model->values();
    spec.exposureTime = ui->exposureTimeSpinBox->value();
    return spec;
}

void GcpsDialog::grab()
{
    // captureRaw ignores the use-maximum flag and takes spec.brightness as it is, so the maximum
    // has to be written into the value for a raw grab to use it.
    Talvo::FrameSpec spec = frameSpec();
    if (ui->checkBoxAlwaysUseMax->isChecked())
        spec.brightness = float(ui->minLEDBox->maximum());
    spec.irisHDRValues.clear();
    Q_EMIT measurementTriggered(spec);
}

void GcpsDialog::grabHDR() { Q_EMIT measurementTriggered(frameSpec()); }

void GcpsDialog::startLive()
{
    // The brightness stays the box's own even with use-maximum checked, and the live capture code
    // takes that value.
    Talvo::FrameSpec spec = frameSpec();
    spec.live = true;
    Q_EMIT measurementTriggered(spec);
}

void GcpsDialog::stopLive() { Q_EMIT stopLiveMeasure(); }

void GcpsDialog::keyPressEvent(QKeyEvent* event)
{
    // The flag stays set until endRawMode, so requests made in between carry it through frameSpec.
    if (event->key() == Qt::Key_Control) {
        raw = true;
        ui->measureButton->setText(QStringLiteral("%1 Raw").arg(ui->measureButton->text()));
    }
    QDialog::keyPressEvent(event);
}

void GcpsDialog::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        endRawMode();
    QDialog::keyReleaseEvent(event);
}

void GcpsDialog::changeEvent(QEvent* event)
{
    // Activation changes arrive both when the window gains and when it loses the keyboard; just
    // the loss ends the raw mode.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        endRawMode();
    QDialog::changeEvent(event);
}

void GcpsDialog::hideEvent(QHideEvent* event)
{
    endRawMode();
    QDialog::hideEvent(event);
}

// Keeps the caption up to its first space, so "Grab Raw" becomes "Grab". The plain caption must
// therefore be a single word. Without raw mode such a caption stays as it is, so calling this at
// any time does no harm.
void GcpsDialog::endRawMode()
{
    raw = false;
    ui->measureButton->setText(ui->measureButton->text().section(QLatin1Char(' '), 0, 0));
}

// Adding 10 to 5, 20 gives 5, 10, 20. The model reset first makes row 0 current and the spin box
// shows 5; selecting row 1 afterwards brings it back to 10.
void GcpsDialog::insertIrisValue(std::uint64_t value)
{
    std::vector<std::uint64_t> list = model->values();
    // After the last element that is not greater, so the list stays ascending.
    auto place = list.end();
    while (place != list.begin() && *(place - 1) > value)
        --place;
    // The row is taken before the insertion, which invalidates the iterator.
    const int row = int(place - list.begin());
    list.insert(place, value);
    model->setValues(std::move(list));
    ui->irisListView->setCurrentIndex(model->index(row, 0));
}

void GcpsDialog::slotAddIrisValue() { insertIrisValue(std::uint64_t(std::max(0, ui->irisSpinBox->value()))); }

void GcpsDialog::slotClearIrisValues()
{
    // The reset handler selects no row in an empty list, so the spin box still holds its value for
    // the next line, which makes it the single entry. Listeners of irisCountChanged see a count of
    // 0 and then 1.
    model->setValues({});
    insertIrisValue(std::uint64_t(std::max(0, ui->irisSpinBox->value())));
}

void GcpsDialog::slotDeleteIrisValue()
{
    const QModelIndex current = ui->irisListView->currentIndex();
    // The last value stays: the list is never empty.
    if (!current.isValid() || model->values().size() < 2)
        return;
    // The row number is kept because the reset makes the old index stale.
    const int row = current.row();
    std::vector<std::uint64_t> list = model->values();
    list.erase(list.begin() + row);
    model->setValues(std::move(list));
    const int rows = int(model->values().size());
    // The reset has made row 0 current, so the neighbour is selected again: after deleting row 1
    // of three, row 1 is the former row 2; after deleting the last row, it is the new last one.
    if (row < rows)
        ui->irisListView->setCurrentIndex(model->index(row, 0));
    else if (rows > 0)
        ui->irisListView->setCurrentIndex(model->index(rows - 1, 0));
}

// Copies the current row into the spin box. Nothing leads back from the spin box to the current
// row, so this cannot loop.
void GcpsDialog::slotHandleIrisIndexChanged()
{
    const QModelIndex current = ui->irisListView->currentIndex();
    if (current.isValid())
        ui->irisSpinBox->setValue(toInt(model->values()[std::size_t(current.row())]));
}

void GcpsDialog::slotHandleIrisValueChanged(int value)
{
    updateIrisButtons();
    Q_EMIT irisValueChanged(value);
}

void GcpsDialog::slotHandleIrisValuesReset()
{
    // The view's reset cleared the current row without a signal. Setting it here sends
    // currentChanged, which loads the first value into the spin box; NoUpdate leaves the selection
    // alone.
    if (!model->values().empty())
        ui->irisListView->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
    // Needed even after the row change: if the spin box already showed that value, it sent no
    // signal and the buttons would keep the state of the old list.
    updateIrisButtons();
    Q_EMIT irisCountChanged();
}

// Add is offered just for a value not yet listed, which keeps duplicates out; with 5, 10 listed
// and 10 in the box it is disabled. Delete and HDR need two values, as slotDeleteIrisValue and
// captureHDR do. The HDR condition must match the one in slotEnableMeasurementControlsFromState.
void GcpsDialog::updateIrisButtons()
{
    const Talvo::CameraStatus status = services.status ? services.status() : Talvo::CameraStatus();
    const std::vector<std::uint64_t>& list = model->values();
    const int value = ui->irisSpinBox->value();
    const bool listed = value >= 0 && std::find(list.begin(), list.end(), std::uint64_t(value)) != list.end();
    ui->irisAddButton->setEnabled(!listed);
    ui->irisDeleteButton->setEnabled(list.size() > 1);
    ui->measureHDRButton->setEnabled(list.size() > 1 && status.available && !status.live && !workRunning);
}

void GcpsDialog::setWorkRunning(bool running)
{
    // The flag is stored first because the slot below reads it.
    workRunning = running;
    slotEnableMeasurementControlsFromState(services.status ? services.status() : Talvo::CameraStatus());
}

// Works from the status passed in, not from the service. Stop needs a live camera and the other
// three one that is not live, so Stop is never enabled together with them.
void GcpsDialog::slotEnableMeasurementControlsFromState(Talvo::CameraStatus status)
{
    const bool idle = status.available && !status.live && !workRunning;
    ui->measureButton->setEnabled(idle);
    ui->measureHDRButton->setEnabled(idle && irisCount() > 1);
    ui->measureLiveButton->setEnabled(idle);
    ui->measureStopButton->setEnabled(status.available && status.live && !workRunning);
}

// Changes the controls alone; nothing is stored until slotSave. Signals stay on here so that the
// sliders follow their boxes.
void GcpsDialog::slotSetDefault()
{
    const Talvo::Settings defaults;
    model->setValues({defaults.iris().value()});
    ui->irisSpinBox->setValue(toInt(defaults.iris().value()));
    ui->exposureTimeSpinBox->setValue(toInt(defaults.exposureTime().value().count()));
    ui->minLEDBox->setValue(defaults.brightness().value());
    ui->checkBoxAlwaysUseMax->setChecked(false);
}

void GcpsDialog::slotSave()
{
    // Starting from the controller's current settings keeps the entries this dialog does not show.
    // The changes go into a copy that is handed to the store, not to the camera.
    Talvo::Settings settings = services.settings ? services.settings() : Talvo::Settings();
    // numeric_cast throws on a negative number instead of wrapping it to a huge iris.
    settings.set(Talvo::Settings::Iris(boost::numeric_cast<std::uint64_t>(ui->irisSpinBox->value())));
    settings.set(Talvo::Settings::ExposureTime(std::chrono::microseconds(ui->exposureTimeSpinBox->value())));
    settings.set(Talvo::Settings::Brightness(ui->minLEDBox->value()));
    TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance();
    if (store == nullptr)
        return;
    store->setUnsignedListValue(hdrIrisKey, model->values());
    store->setBoolValue(maxLEDKey, ui->checkBoxAlwaysUseMax->isChecked());
    store->saveSettings(settings);
}

// Maps the slider linearly onto the box: with a box range of 0 to 1.8, slider position 50 of 200
// gives 1.8 * 50 / 200 = 0.45.
void GcpsDialog::slotHandleLEDSliderChanged(int value)
{
    const QSlider* slider = ui->ledCurrentSlider;
    const double min = ui->minLEDBox->minimum(), max = ui->minLEDBox->maximum();
    const int smin = slider->minimum(), smax = slider->maximum();
    if (smax == smin)
        return;
    // Otherwise the box's signal would run the reverse slot, whose truncation could pull the
    // slider back a step under the user's hand.
    const TalvoQt::SignalBlocker blocker(ui->minLEDBox);
    ui->minLEDBox->setValue(min + (max - min) * double(value - smin) / double(smax - smin));
}

void GcpsDialog::slotHandleLEDSpinBoxChanged(double value)
{
    QSlider* slider = ui->ledCurrentSlider;
    const double min = ui->minLEDBox->minimum(), max = ui->minLEDBox->maximum();
    const int smin = slider->minimum(), smax = slider->maximum();
    // An empty box range would divide by zero below.
    if (!(max > min))
        return;
    const TalvoQt::SignalBlocker blocker(slider);
    // The fraction is cut off: 0.5 in a range of 0 to 1.8 is 55.56 steps, so the slider goes to
    // 55. The box keeps its exact value because the slider's signal is blocked.
    slider->setValue(smin + int(std::trunc(double(smax - smin) * (value - min) / (max - min))));
}

// The two exposure slots call each other, which ends because setValue sends no signal for an
// unchanged value. This relies on loadSettings giving both controls the same range.
void GcpsDialog::slotHandleExposureTimeSliderChanged(int value) { ui->exposureTimeSpinBox->setValue(value); }

void GcpsDialog::slotHandleExposureTimeSpinBoxChanged(int value) { ui->exposureTimeSlider->setValue(value); }

void GcpsDialog::slotHandleIrisSliderChanged(int value) { ui->irisSpinBox->setValue(value); }

void GcpsDialog::slotHandleIrisSpinBoxChanged(int value)
{
    // Keeps the slider from writing back into the spin box that is just reporting its change.
    const TalvoQt::SignalBlocker blocker(ui->irisSlider);
    ui->irisSlider->setValue(value);
}
