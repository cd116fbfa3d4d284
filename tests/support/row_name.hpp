#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

namespace quadspray::test {

// Names each row of a value-parameterised table after the row's own `name`, which must already
// be a test name GoogleTest takes (letters, digits and _), so that ctest can run it by name. A
// row of a testing::Combine of tables is named by its parts' names joined with "_".
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return name_of(row.param);
    }

private:
    template <class Row>
    static std::string name_of(const Row& row) {
        return row.name;
    }

    template <class... Parts>
    static std::string name_of(const std::tuple<Parts...>& parts) {
        return joined(parts, std::index_sequence_for<Parts...>());
    }

    template <class Tuple, std::size_t... I>
    static std::string joined(const Tuple& parts, std::index_sequence<I...>) {
        std::string name;
        ((name += (I == 0 ? "" : "_") + name_of(std::get<I>(parts))), ...);
        return name;
    }
};

} // namespace quadspray::test
