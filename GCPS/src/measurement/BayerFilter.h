#pragma once

#include "measurement/DeviceImage.h"

#include <TalvoParallel/Accelerator.h>

#include <cstdint>

namespace Talvo {

// Reconstructs the colour of a raw Bayer image by gradient-corrected linear interpolation
// (Malvar, He and Cutler). The image interior is cut into 2 x 2 cells starting at row and
// column 2; the outer two rows and columns, and the last row or column of an odd interior,
// are not written.
class BayerFilter {
public:
    // 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG: the order of the camera's layout setting. Takes effect
    // at the next prepare.
    void setLayout(std::uint32_t layout) { layout_ = layout; }
    std::uint32_t layout() const { return layout_; }

    // Lays out the cells of a rows x cols image for the current layout. LogicException
    // "Invalid BayerLayout = %i" for an unknown layout; the previous cells then stay.
    void prepare(std::uint32_t rows, std::uint32_t cols, const Parallel::AcceleratorView& view);

    // Fills `colour` (3 channels) from the one-channel `raw` image of the prepared size.
    void apply(const DeviceImage& raw, DeviceImage& colour) const;
    // The same from the bytes of a raw image of the prepared size, row after row.
    void apply(const std::uint8_t* raw, DeviceImage& colour) const;

    // Cells of the prepared size.
    std::int32_t cellRows() const { return cells.rows; }
    std::int32_t cellCols() const { return cells.cols; }

private:
    // Where the sites of each cell lie: row and column offsets (0 or 1) of the row and column
    // classes that the layout calls first and second.
    struct Cells {
        std::uint32_t imageRows = 0;
        std::uint32_t imageCols = 0;
        std::int32_t rows = 0;
        std::int32_t cols = 0;
        std::int32_t firstRow = 0;
        std::int32_t firstCol = 0;
        std::int32_t secondRow = 0;
        std::int32_t secondCol = 0;
    };

    std::uint32_t layout_ = 2;
    Cells cells;
    Parallel::AcceleratorView view = Parallel::Accelerator().getDefaultView();
};

} // namespace Talvo
