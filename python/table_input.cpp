#include "python/table_input.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <pybind11/numpy.h>

#include "solver/cells.hpp"
#include "solver/text.hpp"

namespace python {
namespace {

// Lines of a table are at most this many: the package counts them in 32-bit integers.
constexpr std::int64_t kMaxLines = std::numeric_limits<std::int32_t>::max();

// The array's shape from first_axis on, as Python writes a tuple.
std::string shape_text(const py::array& array, py::ssize_t first_axis = 0) {
  std::string text = "(";
  for (py::ssize_t axis = first_axis; axis < array.ndim(); ++axis) {
    if (axis > first_axis) text += ", ";
    text += std::to_string(array.shape(axis));
  }
  if (array.ndim() - first_axis == 1) text += ",";
  return text + ")";
}

// Rows and columns from 1, as the command names them.
std::string cell_name(std::int64_t row, std::int64_t col) {
  return "row " + std::to_string(row) + ", column " + std::to_string(col);
}

[[noreturn]] void fail_not_number(py::handle cell, std::int64_t row, std::int64_t col) {
  throw py::type_error(cell_name(row + 1, col + 1) + ": " + py::repr(cell).cast<std::string>() +
                       " is not a number");
}

// A float or an int, read without running Python code; nothing for any other object. An integer
// too large for a double counts as infinite, with its sign.
std::optional<double> plain_value(PyObject* cell) {
  if (PyFloat_Check(cell)) return PyFloat_AS_DOUBLE(cell);
  if (!PyLong_Check(cell)) return std::nullopt;
  const double value = PyLong_AsDouble(cell);
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    int sign = 0;  // -1 or 1 for an integer beyond 64 bits, which every one beyond a double is
    PyLong_AsLongLongAndOverflow(cell, &sign);
    return sign < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

// Whether the cell's type converts itself to a float (__float__ or __index__): a failure of the
// conversion is then the cell's own exception.
bool converts_itself(PyObject* cell) {
  const PyNumberMethods* number = Py_TYPE(cell)->tp_as_number;
  return number != nullptr && (number->nb_float != nullptr || number->nb_index != nullptr);
}

bool is_sequence(PyObject* cell) {
  return PySequence_Check(cell) && !PyUnicode_Check(cell) && !PyBytes_Check(cell);
}

// The value of one cell object, or nothing for a sequence (the caller then lets NumPy judge the
// shape). The conversion can run Python code (a __float__), so the caller holds the cell and reads
// nothing it borrowed before the call afterwards.
std::optional<double> cell_value(py::handle held, std::int64_t row, std::int64_t col) {
  PyObject* cell = held.ptr();
  if (const std::optional<double> value = plain_value(cell)) return value;
  if (PyList_Check(cell) || PyTuple_Check(cell)) return std::nullopt;
  if (PyNumber_Check(cell) && !PyComplex_Check(cell)) {
    const double value = PyFloat_AsDouble(cell);
    if (value != -1.0 || !PyErr_Occurred()) return value;
    if (!is_sequence(cell) && converts_itself(cell)) throw py::error_already_set();
    PyErr_Clear();
  }
  if (is_sequence(cell)) return std::nullopt;
  fail_not_number(cell, row, col);
}

void set_shape(solver::Table& table, std::int64_t rows, std::int64_t cols) {
  table.NROW = static_cast<std::int32_t>(rows);
  table.NCOL = static_cast<std::int32_t>(cols);
  table.cells.resize(static_cast<std::size_t>(rows * cols));
}

// The cells of nested lists from cell (first_row, first_col) on (rows outer), once that one is
// not a float or an int: its conversion can run Python code that changes or frees the lists, so
// every remaining cell is held before any is converted.
bool read_held(PyObject** row_items, Py_ssize_t rows, Py_ssize_t cols, Py_ssize_t first_row,
               Py_ssize_t first_col, solver::Table& table) {
  std::vector<py::object> held;
  held.reserve(static_cast<std::size_t>((rows - first_row) * cols - first_col));
  for (Py_ssize_t i = first_row, j = first_col; i < rows; ++i, j = 0) {
    PyObject** cells = PySequence_Fast_ITEMS(row_items[i]);
    for (; j < cols; ++j) held.push_back(py::reinterpret_borrow<py::object>(cells[j]));
  }
  auto cell = held.begin();
  for (Py_ssize_t i = first_row, j = first_col; i < rows; ++i, j = 0) {
    for (; j < cols; ++j) {
      const std::optional<double> value = cell_value(*cell++, i, j);
      if (!value) return false;
      table.cells[static_cast<std::size_t>(j * rows + i)] = *value;
    }
  }
  return true;
}

// Nested lists or tuples, read without NumPy; false (table unchanged in meaning) when some row or
// cell is itself something else, for NumPy to make sense of. Floats and ints are read in place,
// since reading them runs no Python code.
bool read_nested(py::handle object, solver::Table& table) {
  PyObject* outer = object.ptr();
  if (!PyList_Check(outer) && !PyTuple_Check(outer)) return false;
  const Py_ssize_t rows = PySequence_Fast_GET_SIZE(outer);
  if (rows == 0) return false;
  PyObject** row_items = PySequence_Fast_ITEMS(outer);
  Py_ssize_t cols = -1;
  for (Py_ssize_t i = 0; i < rows; ++i) {
    PyObject* row = row_items[i];
    if (!PyList_Check(row) && !PyTuple_Check(row)) return false;
    const Py_ssize_t length = PySequence_Fast_GET_SIZE(row);
    if (cols < 0) cols = length;
    if (length != cols) {
      throw py::value_error("a table's rows have one length; row " + std::to_string(i + 1) +
                            " has " + std::to_string(length) + " cells, row 1 has " +
                            std::to_string(cols));
    }
  }
  if (cols == 0 || rows > kMaxLines || cols > kMaxLines) return false;
  set_shape(table, rows, cols);
  for (Py_ssize_t i = 0; i < rows; ++i) {
    PyObject** cells = PySequence_Fast_ITEMS(row_items[i]);
    for (Py_ssize_t j = 0; j < cols; ++j) {
      const std::optional<double> value = plain_value(cells[j]);
      if (!value) return read_held(row_items, rows, cols, i, j, table);
      table.cells[static_cast<std::size_t>(j * rows + i)] = *value;
    }
  }
  return true;
}

// One 2-D slice of an array: cell (i, j) at base + i * row_stride + j * col_stride bytes.
struct Slice {
  const char* base;
  py::ssize_t row_stride, col_stride;
  const char* at(std::int64_t i, std::int64_t j) const {
    return base + i * row_stride + j * col_stride;
  }
};

template <class T>
void copy_cells(const Slice& slice, solver::Table& table) {
  const std::int64_t rows = table.NROW;
  for (std::int64_t j = 0; j < table.NCOL; ++j) {
    for (std::int64_t i = 0; i < rows; ++i) {
      T value;
      std::memcpy(&value, slice.at(i, j), sizeof value);
      table.cells[static_cast<std::size_t>(j * rows + i)] = static_cast<double>(value);
    }
  }
}

void copy_objects(const Slice& slice, solver::Table& table) {
  const std::int64_t rows = table.NROW;
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < table.NCOL; ++j) {
      PyObject* cell;
      std::memcpy(&cell, slice.at(i, j), sizeof cell);
      // Held: its conversion can run Python code that replaces it in the array.
      const py::object held = py::reinterpret_borrow<py::object>(cell);
      const std::optional<double> value = cell_value(held, i, j);
      if (!value) fail_not_number(held, i, j);
      table.cells[static_cast<std::size_t>(j * rows + i)] = *value;
    }
  }
}

// An array of a kind that is read directly: native byte order, and a boolean, integer, float or
// object element of a size that has a C type. Others go through a float64 copy first.
bool read_directly(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if (kind == 'O') return true;
  const char order = dtype.byteorder();
  const char native = std::endian::native == std::endian::little ? '<' : '>';
  if (order != '=' && order != '|' && order != native) return false;
  if (kind == 'b' || kind == 'i' || kind == 'u') {
    return size == 1 || size == 2 || size == 4 || size == 8;
  }
  return kind == 'f' && (size == 4 || size == 8);
}

template <class Signed, class Unsigned>
void copy_integers(char kind, const Slice& slice, solver::Table& table) {
  if (kind == 'i') return copy_cells<Signed>(slice, table);
  copy_cells<Unsigned>(slice, table);
}

// Cells of a slice of an array that read_directly takes.
void copy_slice(const py::dtype& dtype, const Slice& slice, solver::Table& table) {
  const char kind = dtype.kind();
  if (kind == 'O') return copy_objects(slice, table);
  if (kind == 'f') {
    if (dtype.itemsize() == 4) return copy_cells<float>(slice, table);
    return copy_cells<double>(slice, table);
  }
  switch (dtype.itemsize()) {
    case 1:
      return copy_integers<std::int8_t, std::uint8_t>(kind, slice, table);
    case 2:
      return copy_integers<std::int16_t, std::uint16_t>(kind, slice, table);
    case 4:
      return copy_integers<std::int32_t, std::uint32_t>(kind, slice, table);
    default:
      return copy_integers<std::int64_t, std::uint64_t>(kind, slice, table);
  }
}

// A masked cell has no count, and the array's data under it is no count either: for each of n
// tables (the array's first axis when it has three), its first masked cell, rows outer, named.
std::vector<std::optional<std::string>> masked_faults(const py::array& array, std::size_t n) {
  std::vector<std::optional<std::string>> faults(n);
  // A plain array, the usual case, costs no look-up.
  if (n == 0 || Py_TYPE(array.ptr()) == py::detail::npy_api::get().PyArray_Type_) return faults;
  const py::module_ masked = py::module_::import("numpy.ma");
  if (!py::isinstance(array, masked.attr("MaskedArray"))) return faults;
  const py::object numpy = py::module_::import("numpy");
  const py::array_t<std::int64_t> cells(numpy.attr("argwhere")(masked.attr("getmaskarray")(array)));
  const auto where = cells.unchecked<2>();
  const py::ssize_t row_axis = array.ndim() - 2;
  for (py::ssize_t m = where.shape(0) - 1; m >= 0; --m) {
    const std::size_t k = row_axis == 0 ? 0 : static_cast<std::size_t>(where(m, 0));
    faults[k] = cell_name(where(m, row_axis) + 1, where(m, row_axis + 1) + 1) +
                " is masked; a table's cells are counts, none of them masked (fill them, e.g. "
                "with .filled(0))";
  }
  return faults;
}

// The object as an array whose elements copy_slice reads.
py::array readable_array(py::handle object) {
  py::array array = py::isinstance<py::array>(object)
                        ? py::reinterpret_borrow<py::array>(object)
                        : py::array(py::module_::import("numpy").attr("asarray")(object));
  const py::dtype dtype = array.dtype();
  if (read_directly(dtype)) return array;
  const char kind = dtype.kind();
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error("the cells of a table are numbers; got an array of dtype " +
                         py::repr(dtype).cast<std::string>());
  }
  return array.attr("astype")("float64");
}

// What is wrong with the table's rows and columns, the array's axes from first_axis on.
std::optional<std::string> lines_fault(const py::array& array, py::ssize_t first_axis) {
  for (py::ssize_t axis = first_axis; axis < array.ndim(); ++axis) {
    if (array.shape(axis) < 1 || array.shape(axis) > kMaxLines) {
      return "a table needs at least one row and one column; got shape " +
             shape_text(array, first_axis);
    }
  }
  return std::nullopt;
}

void read_array(const py::array& array, solver::Table& table) {
  if (array.ndim() != 2) {
    throw py::value_error("a table has two dimensions (rows, columns); got shape " +
                          shape_text(array));
  }
  if (std::optional<std::string> fault = lines_fault(array, 0)) throw py::value_error(*fault);
  if (std::optional<std::string> fault = masked_faults(array, 1)[0]) throw py::value_error(*fault);
  set_shape(table, array.shape(0), array.shape(1));
  copy_slice(array.dtype(),
             {static_cast<const char*>(array.data()), array.strides(0), array.strides(1)}, table);
}

void read_one(py::handle object, solver::Table& table) {
  if (read_nested(object, table)) return;
  read_array(readable_array(object), table);
}

void set_fault(solver::Table& table, std::string note) {
  set_shape(table, 0, 0);
  table.fault = note.empty() ? "not a table" : std::move(note);
}

// Runs read(); a fault of the table's input that it throws (a ValueError or TypeError, this
// file's or NumPy's) becomes the table's fault, its error line's note, so that one bad table
// does not cost the others their results. Anything else (Ctrl-C, memory) goes on.
template <class Read>
void read_or_fault(solver::Table& table, Read read) {
  try {
    read();
  } catch (const py::value_error& error) {
    set_fault(table, error.what());
  } catch (const py::type_error& error) {
    set_fault(table, error.what());
  } catch (const py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
    set_fault(table, py::str(error.value()).cast<std::string>());
  }
}

// The number of table k (from 0) of a batch numbered from start (at least 1). The numbers key the
// random numbers, so one beyond 64 bits is refused, not wrapped around.
std::int64_t table_number(std::int64_t start, std::size_t k) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  if (k > static_cast<std::uint64_t>(kLast - start)) {
    throw py::value_error(
        "start is from 1 to 2**63 - N for N tables; got start=" + std::to_string(start) +
        " with table " + std::to_string(k + 1) + " numbered beyond 2**63 - 1");
  }
  return start + static_cast<std::int64_t>(k);
}

// Every table of a stack has its shape; only an array of objects can hold a cell that is no
// number, only a masked array a masked cell.
std::vector<solver::Table> read_stack(const py::array& array, std::int64_t start) {
  std::vector<solver::Table> tables(static_cast<std::size_t>(array.shape(0)));
  if (!tables.empty()) table_number(start, tables.size() - 1);
  const std::optional<std::string> shape_fault = lines_fault(array, 1);
  const std::vector<std::optional<std::string>> masked = masked_faults(array, tables.size());
  const char* base = static_cast<const char*>(array.data());
  for (std::size_t k = 0; k < tables.size(); ++k) {
    solver::Table& table = tables[k];
    table.number = start + static_cast<std::int64_t>(k);
    if (shape_fault || masked[k]) {
      set_fault(table, shape_fault ? *shape_fault : *masked[k]);
      continue;
    }
    set_shape(table, array.shape(1), array.shape(2));
    const Slice slice{base + static_cast<py::ssize_t>(k) * array.strides(0), array.strides(1),
                      array.strides(2)};
    read_or_fault(table, [&] { copy_slice(array.dtype(), slice, table); });
  }
  return tables;
}

// A 1-D array of objects is a sequence of tables (NumPy's way to hold tables of mixed shapes).
bool is_sequence_of_objects(const py::array& array) {
  return array.ndim() == 1 && array.dtype().kind() == 'O';
}

}  // namespace

void read_table(py::handle object, solver::Table& table) { read_one(object, table); }

std::vector<solver::Table> read_tables(py::handle object, std::int64_t start) {
  if (py::isinstance<py::array>(object) &&
      !is_sequence_of_objects(py::reinterpret_borrow<py::array>(object))) {
    const py::array array = readable_array(object);
    if (array.ndim() == 3) return read_stack(array, start);
    throw py::value_error(
        "tables in one array have three dimensions (tables, rows, columns); got "
        "shape " +
        shape_text(array));
  }
  std::vector<solver::Table> tables;
  for (py::handle item : py::iter(object)) {
    const std::int64_t number = table_number(start, tables.size());
    solver::Table& table = tables.emplace_back();
    table.number = number;
    read_or_fault(table, [&] { read_one(item, table); });
  }
  return tables;
}

// The command's note for a fractional (or infinite) cell; the package's code 2 for a negative or
// NaN one, which names no cell, worded here.
std::optional<std::string> cell_fault(const solver::Table& table, bool round) {
  for (std::int32_t i = 1; i <= table.NROW; ++i) {
    for (std::int32_t j = 1; j <= table.NCOL; ++j) {
      const std::int64_t at = std::int64_t{j - 1} * table.NROW + i - 1;
      const double value = table.cells[static_cast<std::size_t>(at)];
      switch (solver::cell_kind(value)) {
        case solver::CellKind::kCount:
          break;
        case solver::CellKind::kNegative:
          return cell_name(i, j) + ": " + solver::shortest(value) +
                 (std::isnan(value) ? " is not a number" : " is negative");
        case solver::CellKind::kFractional:
          if (std::isinf(value)) {
            if (round) return cell_name(i, j) + ": inf is not finite";
            return solver::fractional_note(i, j, value);
          }
          if (!round) return solver::fractional_note(i, j, value);
          break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace python
