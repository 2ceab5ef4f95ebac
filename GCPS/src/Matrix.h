#pragma once

#include <TalvoCommon/InternalExceptions.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace Talvo {

// A small row-major grid. Element (r, c) is element cols * r + c in 32-bit signed arithmetic,
// so the constructor refuses grids whose element count does not fit.
template <typename T> class Matrix {
public:
    Matrix(std::int32_t rows, std::int32_t cols) : rows_(checkedRows(rows, cols)), cols_(cols)
    {
        elements.resize(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
    }

    std::int32_t rows() const { return rows_; }
    std::int32_t cols() const { return cols_; }

    T& operator()(std::int32_t row, std::int32_t col) { return elements[static_cast<std::size_t>(cols_ * row + col)]; }
    const T& operator()(std::int32_t row, std::int32_t col) const
    {
        return elements[static_cast<std::size_t>(cols_ * row + col)];
    }

    T* data() { return elements.data(); }
    const T* data() const { return elements.data(); }

private:
    static std::int32_t checkedRows(std::int32_t rows, std::int32_t cols)
    {
        constexpr std::int32_t maximum = std::numeric_limits<std::int32_t>::max();
        if (cols < 0)
            throw ArgumentOutOfRangeException("cols", cols, 0, maximum);
        const std::int32_t maximumRows = cols == 0 ? maximum : maximum / cols;
        if (rows < 0 || rows > maximumRows)
            throw ArgumentOutOfRangeException("rows", rows, 0, maximumRows);
        return rows;
    }

    std::vector<T> elements;
    std::int32_t rows_;
    std::int32_t cols_;
};

} // namespace Talvo
