// Python's array-likes as the solver's tables. A table is any 2-D array-like: nested lists
// or tuples, a NumPy array of booleans, integers or floats in any order and with any strides
// (negative ones too), or anything numpy.asarray turns into one. The cells are copied as doubles
// in the package's order, cell (i, j) at j * NROW + i (from 0), and are judged apart from reading,
// because a single table refuses a bad cell or shape while a batch gives the table an error line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "solver/table.hpp"

namespace python {

namespace py = pybind11;

// Reads a 2-D array-like into table.NROW, table.NCOL and table.cells (reusing their storage);
// table.number is left alone. Throws py::value_error naming the shape when it is not two
// dimensions of at least one line each (ragged rows included), py::type_error naming a cell that
// is not a number.
void read_table(py::handle object, solver::Table& table);

// A sequence of tables (each as above, shapes free; a 1-D array of objects is one too) or a 3-D
// array of shape (n, rows, columns), numbered from start. A table that read_table refuses, for its
// shape or a cell that is not a number, gets that message as its fault and no cells. Throws
// py::value_error for an array of another dimension, py::type_error for an object that is not
// iterable.
std::vector<solver::Table> read_tables(py::handle object, std::int64_t start);

// The first cell, rows outer as the command reads them, that is not a non-negative whole number,
// named as the command names a fractional one ("row 2, column 3: 3.5 is not a whole number");
// nothing when every cell is one. With round a finite fractional cell passes: the package rounds
// it.
std::optional<std::string> cell_fault(const solver::Table& table, bool round);

}  // namespace python
