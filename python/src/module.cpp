// The native half of the tavpcx package: tavdoc's documents, stored pages,
// encoding and decoding, with page numbers from 1 as tavdoc counts them. The
// Python modules beside it give the sequence of pages counted from 0, the
// edits that can be discarded, and Python's exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tav/tavdoc.hpp>
#include <utility>
#include <vector>

#include "error_kind.h"

namespace py = pybind11;
namespace doc = tavpcx::doc;

namespace tavpcx::python {
namespace {

// A page as stored, shared: Python pages, edit plans and the documents they
// are written to hold the same bytes.
struct Stored {
  std::shared_ptr<const doc::StoredPage> page;
};

const char* KindName(doc::DocKind kind) { return kind == doc::DocKind::Dcx ? "dcx" : "pcx"; }

doc::DocKind KindOf(const std::string& name) {
  if (name == "dcx") return doc::DocKind::Dcx;
  if (name == "pcx") return doc::DocKind::Pcx;
  throw py::value_error("kind must be \"dcx\" or \"pcx\", not \"" + name + "\"");
}

py::dict InfoDict(const doc::StoredPage& sp) {
  const doc::PageInfo& i = sp.info;
  py::dict d;
  d["width"] = i.width;
  d["height"] = i.height;
  d["bits_per_sample"] = i.bitsPerSample;
  d["samples_per_pixel"] = i.samplesPerPixel;
  d["depth"] = i.Depth();
  d["photometric"] = i.photometric;
  d["planar_config"] = i.planarConfig;
  d["x_resolution"] = i.xResolution;
  d["y_resolution"] = i.yResolution;
  d["x_position"] = i.xPosition;
  d["y_position"] = i.yPosition;
  d["pcx_version"] = i.pcxVersion;
  d["bytes_per_line"] = i.bytesPerLine;
  py::list map;
  for (const doc::Color& c : i.colorMap) map.append(py::make_tuple(c.r, c.g, c.b));
  d["color_map"] = map;
  d["stored_bytes"] = i.storedBytes;
  d["from_kind"] = KindName(sp.from);
  return d;
}

// Pillow's name of the mode a page decodes to, without decoding it: the
// same choice tavdoc's decoder makes from the page's information.
std::string ModeOf(const doc::PageInfo& i) {
  if (i.samplesPerPixel == 3) return "RGB";
  if (i.bitsPerSample == 1) return "1";
  const size_t n = size_t(1) << std::min(i.bitsPerSample, 8);
  if (i.colorMap.size() < n) return "P";
  for (size_t k = 0; k < n; ++k) {
    const auto v = uint8_t(255 * k / (n - 1));
    if (i.colorMap[k] != doc::Color{v, v, v}) return "P";
  }
  return "L";
}

// A decoded image kept alive by the arrays that show its pixels.
py::capsule Owner(doc::Image* image) {
  return py::capsule(image, [](void* p) { delete static_cast<doc::Image*>(p); });
}

py::list PaletteList(const std::vector<doc::Color>& palette) {
  py::list out;
  for (const doc::Color& c : palette) {
    out.append(c.r);
    out.append(c.g);
    out.append(c.b);
  }
  return out;
}

// Each byte of packed pixels as eight bools (0 or 1), leftmost first.
const std::array<std::array<uint8_t, 8>, 256>& Spread() {
  static const auto table = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < 8; ++k) t[size_t(b)][size_t(k)] = uint8_t((b >> (7 - k)) & 1);
    }
    return t;
  }();
  return table;
}

// Decodes without the GIL. unpack: a bilevel page as bool per pixel (True
// white) instead of its packed rows. Gray of 2 or 4 bits comes as 0 .. 255,
// the levels of its ramp, as an "L" image holds them.
py::tuple Decode(const Stored& s, const std::string& document, int32_t pageNo, bool unpack) {
  auto image = std::make_unique<doc::Image>();
  {
    py::gil_scoped_release nogil;
    *image = doc::Decode(*s.page, document, pageNo);
    if (image->format == doc::PixelFormat::Gray && image->bits < 8) {
      const int scale = 255 / ((1 << image->bits) - 1);
      for (uint8_t& v : image->pixels) v = uint8_t(v * scale);
    }
  }
  const py::ssize_t h = image->height, w = image->width;
  const size_t stride = image->Stride();
  py::list palette = PaletteList(image->palette);
  py::str mode;
  py::array pixels;
  switch (image->format) {
    case doc::PixelFormat::Bilevel: {
      mode = "1";
      if (unpack) {
        py::array_t<bool> out({h, w});
        bool* to = out.mutable_data();
        const uint8_t* from = image->pixels.data();
        {
          py::gil_scoped_release nogil;
          const auto& spread = Spread();
          const size_t whole = size_t(w) / 8, rest = size_t(w) % 8;
          for (py::ssize_t y = 0; y < h; ++y) {
            const uint8_t* row = from + size_t(y) * stride;
            auto* line = reinterpret_cast<uint8_t*>(to + y * w);
            for (size_t k = 0; k < whole; ++k) std::memcpy(line + 8 * k, spread[row[k]].data(), 8);
            if (rest != 0) std::memcpy(line + 8 * whole, spread[row[whole]].data(), rest);
          }
        }
        pixels = out;
      } else {
        uint8_t* data = image->pixels.data();
        pixels = py::array_t<uint8_t>({h, py::ssize_t(stride)}, data, Owner(image.release()));
      }
      break;
    }
    case doc::PixelFormat::Gray:
    case doc::PixelFormat::Palette: {
      mode = image->format == doc::PixelFormat::Gray ? "L" : "P";
      uint8_t* data = image->pixels.data();
      pixels = py::array_t<uint8_t>({h, w}, data, Owner(image.release()));
      break;
    }
    case doc::PixelFormat::Rgb: {
      mode = "RGB";
      uint8_t* data = image->pixels.data();
      pixels = py::array_t<uint8_t>({h, w, py::ssize_t(3)}, data, Owner(image.release()));
      break;
    }
  }
  return py::make_tuple(mode, pixels, palette);
}

// The bytes of a buffer, which must be contiguous: what is handed to tavdoc
// is one run of bytes.
std::span<const uint8_t> BytesOf(const py::buffer_info& b) {
  py::ssize_t expected = b.itemsize;
  for (py::ssize_t k = b.ndim - 1; k >= 0; --k) {
    if (b.shape[size_t(k)] > 1 && b.strides[size_t(k)] != expected) {
      throw py::value_error("the buffer is not contiguous");
    }
    expected *= b.shape[size_t(k)];
  }
  return {static_cast<const uint8_t*>(b.ptr), size_t(b.size) * size_t(b.itemsize)};
}

std::vector<doc::Color> PaletteOf(const py::object& palette) {
  std::vector<doc::Color> out;
  if (palette.is_none()) return out;
  const py::buffer_info b = py::buffer(py::bytes(palette)).request();
  const auto* p = static_cast<const uint8_t*>(b.ptr);
  for (py::ssize_t k = 0; k + 2 < b.size; k += 3) out.push_back({p[k], p[k + 1], p[k + 2]});
  return out;
}

// The stored form of pixels in tavdoc's row layout (see doc::Image); the
// encoding runs without the GIL.
Stored Encode(const std::string& format, int32_t width, int32_t height, int32_t bits,
              const py::object& palette, int32_t xdpi, int32_t ydpi, const py::buffer& pixels) {
  doc::Image image;
  if (format == "1") {
    image.format = doc::PixelFormat::Bilevel;
  } else if (format == "L") {
    image.format = doc::PixelFormat::Gray;
  } else if (format == "P") {
    image.format = doc::PixelFormat::Palette;
  } else if (format == "RGB") {
    image.format = doc::PixelFormat::Rgb;
  } else {
    throw py::value_error("no pixel format \"" + format + "\"");
  }
  image.width = width;
  image.height = height;
  image.bits = bits;
  image.palette = PaletteOf(palette);
  image.xResolution = xdpi;
  image.yResolution = ydpi;
  const py::buffer_info b = pixels.request();
  const std::span<const uint8_t> bytes = BytesOf(b);
  py::gil_scoped_release nogil;
  image.pixels.assign(bytes.begin(), bytes.end());
  auto page = std::make_shared<doc::StoredPage>(doc::Encode(image));
  return Stored{std::move(page)};
}

// A tavdoc document, one call at a time: the driver takes one call at a
// time per document, and calls run without the GIL.
class Doc {
 public:
  explicit Doc(doc::Document d) : doc_(std::move(d)) {}

  std::string name() const { return doc_.name(); }
  std::string kind() const { return KindName(doc_.kind()); }
  bool editable() const { return doc_.editable(); }
  int32_t count() {
    std::lock_guard lock(mutex_);
    return doc_.PageCount();
  }
  bool closed() const { return closed_; }

  Stored Read(int32_t page) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    return Stored{std::make_shared<const doc::StoredPage>(doc_.Read(page))};
  }
  void Append(const Stored& s) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    doc_.Append(*s.page);
  }
  void Insert(int32_t before, const Stored& s) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    doc_.Insert(before, *s.page);
  }
  void Replace(int32_t page, const Stored& s) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    doc_.Replace(page, *s.page);
  }
  void Delete(int32_t first, int32_t last) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    doc_.Delete(first, last);
  }
  void Close() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    closed_ = true;
    doc_.Close();
  }
  // Ends the document without committing: tavdoc's documents end so when
  // the stack unwinds through them (the edits of Edit access dropped, a
  // created document removed), which is what a discard is.
  void Discard() {
    py::gil_scoped_release nogil;
    std::lock_guard lock(mutex_);
    closed_ = true;
    struct Discarding {};
    try {
      doc::Document ending = std::move(doc_);
      throw Discarding{};
    } catch (const Discarding&) {
    }
  }

 private:
  std::mutex mutex_;
  doc::Document doc_;
  bool closed_ = false;
};

std::unique_ptr<Doc> Open(const std::string& name, const std::string& access) {
  doc::Document::Access a = doc::Document::Access::Read;
  if (access == "edit") {
    a = doc::Document::Access::Edit;
  } else if (access == "in_place") {
    a = doc::Document::Access::EditInPlace;
  } else if (access != "read") {
    throw py::value_error("no access \"" + access + "\"");
  }
  py::gil_scoped_release nogil;
  return std::make_unique<Doc>(doc::Document::Open(name, a));
}

std::unique_ptr<Doc> OpenBytes(const py::buffer& bytes, const std::string& name) {
  const py::buffer_info b = bytes.request();
  const std::span<const uint8_t> span = BytesOf(b);
  py::gil_scoped_release nogil;
  return std::make_unique<Doc>(doc::Document::OpenBytes(span, name));
}

std::unique_ptr<Doc> Create(const std::string& name, const std::string& kind) {
  const doc::DocKind k = KindOf(kind);
  py::gil_scoped_release nogil;
  return std::make_unique<Doc>(doc::Document::Create(name, k));
}

// tavdoc's errors become the package's exceptions in one place, the Python
// function that knows them all.
void Translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const doc::Error& e) {
    py::object make = py::module_::import("tavpcx._errors").attr("_from_native");
    py::object exc =
        make(ErrorKindOf(e), e.code(), e.codeName(), e.cause(), e.document(), e.page(), e.what());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  }
}

}  // namespace
}  // namespace tavpcx::python

PYBIND11_MODULE(_tavpcx, m) {
  using namespace tavpcx::python;
  m.doc() = "The native half of tavpcx: tavdoc's documents, pages counted from 1.";
  py::register_exception_translator(&Translate);

  py::class_<Stored>(m, "Stored", py::buffer_protocol())
      .def_property_readonly("info", [](const Stored& s) { return InfoDict(*s.page); })
      .def_property_readonly("mode", [](const Stored& s) { return ModeOf(s.page->info); })
      .def_property_readonly("width", [](const Stored& s) { return s.page->info.width; })
      .def_property_readonly("height", [](const Stored& s) { return s.page->info.height; })
      .def_property_readonly("from_kind", [](const Stored& s) { return KindName(s.page->from); })
      .def_property_readonly("data",
                             [](const Stored& s) {
                               return py::bytes(reinterpret_cast<const char*>(s.page->data.data()),
                                                s.page->data.size());
                             })
      .def_buffer([](const Stored& s) {
        return py::buffer_info(const_cast<uint8_t*>(s.page->data.data()), 1,
                               py::format_descriptor<uint8_t>::format(), 1,
                               {py::ssize_t(s.page->data.size())}, {py::ssize_t(1)}, true);
      })
      .def("decode", &Decode, py::arg("document"), py::arg("page"), py::arg("unpack"));

  py::class_<Doc>(m, "Doc")
      .def_property_readonly("name", &Doc::name)
      .def_property_readonly("kind", &Doc::kind)
      .def_property_readonly("editable", &Doc::editable)
      .def_property_readonly("closed", &Doc::closed)
      .def("count", &Doc::count)
      .def("read", &Doc::Read)
      .def("append", &Doc::Append)
      .def("insert", &Doc::Insert)
      .def("replace", &Doc::Replace)
      .def("delete", &Doc::Delete)
      .def("close", &Doc::Close)
      .def("discard", &Doc::Discard);

  m.def("open", &Open, py::arg("name"), py::arg("access"));
  m.def("open_bytes", &OpenBytes, py::arg("data"), py::arg("name"));
  m.def("create", &Create, py::arg("name"), py::arg("kind"));
  m.def("encode", &Encode, py::arg("format"), py::arg("width"), py::arg("height"), py::arg("bits"),
        py::arg("palette"), py::arg("xdpi"), py::arg("ydpi"), py::arg("pixels"));
  m.def("driver_path", &doc::DriverPath);
  m.def("formats", [] {
    py::list out;
    for (const doc::FormatChoice& f : doc::Formats()) {
      py::list subs;
      for (const auto& s : f.subFormats) subs.append(py::make_tuple(s.name, s.compressions));
      out.append(py::make_tuple(f.name, f.pattern, subs));
    }
    return out;
  });
}
