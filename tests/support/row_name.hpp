#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quadspray::test {

// Names each row of a value-parameterised table after the row's own `name`, which must already
// be a test name GoogleTest takes (letters, digits and _), so that ctest can run it by name.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

} // namespace quadspray::test
