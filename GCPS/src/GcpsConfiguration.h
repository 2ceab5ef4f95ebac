#pragma once

#include <cstdint>

namespace Talvo {

// Which parts of the code are projected and decoded.
enum class PatternMode : std::uint32_t {
    GrayCodeOnly = 0,
    PhaseShiftOnly = 1,
    GrayCodeAndPhaseShift = 2,
};

// Gray-code variant. Basic is never selected by the settings; LGGC and DiamondCorrected are
// decoded on the compute device only.
enum class GrayCodeType : std::uint32_t {
    Basic = 0,
    Normalized = 1,
    Inverse = 2,
    LGGC = 3,
    DiamondCorrected = 4,
};

// Stripe direction(s): vertical stripes code the projector column, horizontal ones the row;
// a bidirectional sequence is a vertical set followed by a horizontal set.
enum class PatternDirection : std::uint32_t {
    Vertical = 0,
    Horizontal = 1,
    Bidirectional = 2,
};

// The value record of one structured-light pattern sequence. Setters store their value
// unchecked; an unknown Gray-code type only fails when the images are counted.
class GcpsConfiguration {
public:
    GcpsConfiguration() = default;

    PatternMode patternMode() const { return static_cast<PatternMode>(patternMode_); }
    void setPatternMode(PatternMode value) { patternMode_ = static_cast<std::uint32_t>(value); }

    GrayCodeType grayCodeType() const { return static_cast<GrayCodeType>(grayCodeType_); }
    void setGrayCodeType(GrayCodeType value) { grayCodeType_ = static_cast<std::uint32_t>(value); }

    PatternDirection direction() const { return static_cast<PatternDirection>(direction_); }
    void setDirection(PatternDirection value) { direction_ = static_cast<std::uint32_t>(value); }

    std::uint16_t grayCodeBits() const { return grayCodeBits_; }
    void setGrayCodeBits(std::uint16_t value) { grayCodeBits_ = value; }

    std::uint16_t phaseShiftSteps() const { return phaseShiftSteps_; }
    void setPhaseShiftSteps(std::uint16_t value) { phaseShiftSteps_ = value; }

    bool decreasingPhase() const { return decreasingPhase_ != 0; }
    void setDecreasingPhase(bool value) { decreasingPhase_ = value ? 1 : 0; }

    bool spikeRemovalEnabled() const { return spikeRemovalEnabled_ != 0; }
    void setSpikeRemovalEnabled(bool value) { spikeRemovalEnabled_ = value ? 1 : 0; }

    bool reflectionFilterEnabled() const { return reflectionFilterEnabled_ != 0; }
    void setReflectionFilterEnabled(bool value) { reflectionFilterEnabled_ = value ? 1 : 0; }

    bool transposed() const { return transposed_ != 0; }
    void setTransposed(bool value) { transposed_ = value ? 1 : 0; }

    bool saturationFilterEnabled() const { return saturationFilterEnabled_ != 0; }
    void setSaturationFilterEnabled(bool value) { saturationFilterEnabled_ = value ? 1 : 0; }

    std::uint16_t spikeWindow() const { return spikeWindow_; }
    void setSpikeWindow(std::uint16_t value) { spikeWindow_ = value; }

    float spikeThreshold() const { return spikeThreshold_; }
    void setSpikeThreshold(float value) { spikeThreshold_ = value; }

    // No decoding step reads the lower limit; it travels with the record.
    void setIntensityLowerLimit(std::uint16_t value) { intensityLowerLimit_ = value; }

    std::uint16_t intensityUpperLimit() const { return intensityUpperLimit_; }
    void setIntensityUpperLimit(std::uint16_t value) { intensityUpperLimit_ = value; }

    // Images of the Gray-code group of one direction; LogicException for an unknown type.
    std::uint16_t numberOfGrayCodePatterns() const;
    // Images of one capture: both groups of one direction, doubled when bidirectional.
    std::uint16_t numberOfPatterns() const;

private:
    std::uint32_t patternMode_ = 2;
    std::uint32_t grayCodeType_ = 4;
    std::uint32_t direction_ = 0;
    std::uint16_t grayCodeBits_ = 6;
    std::uint16_t phaseShiftSteps_ = 5;
    std::uint8_t decreasingPhase_ = 1;
    std::uint8_t spikeRemovalEnabled_ = 1;
    std::uint8_t reflectionFilterEnabled_ = 0;
    std::uint8_t transposed_ = 0;
    std::uint8_t saturationFilterEnabled_ = 1;
    std::uint16_t spikeWindow_ = 2;
    float spikeThreshold_ = 0.8f;
    std::uint16_t intensityLowerLimit_ = 100;
    std::uint16_t intensityUpperLimit_ = 255;
};

// The camera engine hands the record around as a 32-byte value.
static_assert(sizeof(GcpsConfiguration) == 32);

} // namespace Talvo
