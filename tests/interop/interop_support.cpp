/*
 * Gathers two accounts of a PCX or DCX file so that tests can compare them: what the driver
 * delivers and what another program decodes. ReadNamedWithDriver collects tags and stored bytes
 * page by page, Decode turns a page's bytes into samples with the host codec, and ToRgb maps those
 * samples to colours. On the other side PeerDecode runs a peer through the shell and loads the PPM
 * it leaves, or loads a prebuilt PPM where peers cannot run. FirstDifference and
 * PartitionDifference compare the two sides and return an empty string for a match.
 */
#include "interop/interop_support.h"

#include <tav/tavpcxn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_files.h"

namespace tavpcx::test {

namespace codec = host::codec;

namespace {

// Any nonzero code from TagGetLong gives the fallback, whatever v then holds. The odd default
// makes a failed read stand out in a DriverPage from a real 0 or 1.
int32_t LongTag(TagList tags, int32_t id, int32_t fallback = -12345) {
  int32_t v = fallback;
  if (TagGetLong(TagListFind(tags, id), &v) != 0) return fallback;
  return v;
}

// Gives a value only for a denominator of 1: 300/1 yields 300, while 600/2 yields 0. The status is
// not looked at; a read that leaves v alone ends as 0 through the initial zeros.
uint32_t RationalNumerator(TagList tags, int32_t id) {
  uint32_t v[2] = {0, 0};
  TagGetValues(TagListFind(tags, id), 0, TAV_FT_RATIONAL, 1, v);
  return v[1] == 1 ? v[0] : 0;
}

// The caller must make sure that at + 4 <= b.size(). Each byte is widened to unsigned before its
// shift, so a top byte of 0x80 or more does not overflow a signed int.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The size test has to come first, because Le32 reads four bytes without a check of its own.
bool IsDcx(const Bytes& file) { return file.size() >= 4 && Le32(file, 0) == 0x3ADE68B1u; }

}  // namespace

DriverDoc ReadWithDriver(const std::filesystem::path& file, int32_t piece) {
  return ReadNamedWithDriver(file.string(), piece);
}

// openStatus holds the result of TavPcxNew first and that of TavPcxDocOpen afterwards. Handles are
// released from the inside out: page, document, then doc itself.
DriverDoc ReadNamedWithDriver(const std::string& name, int32_t piece) {
  DriverDoc out;
  PcxDoc* doc = nullptr;
  out.openStatus = TavPcxNew(&doc);
  if (out.openStatus != 0) return out;
  TagList docTags = TavPcxDocTags(doc);
  // The count includes the terminating zero, which c_str() guarantees is there to be read.
  TagSetValues(TagListFind(docTags, TAV_TAG_FILE_NAME), 0, TAV_FT_ASCII, int32_t(name.size() + 1),
               name.c_str());
  // Read access only, and no document is created when the file is missing.
  TagSetLong(TagListFind(docTags, TAV_TAG_STREAM_FLAGS), 0);
  out.openStatus = TavPcxDocOpen(doc);
  if (out.openStatus == 0) {
    out.kind = LongTag(docTags, TAV_TAG_DOC_KIND);
    out.pageCount = TavPcxDocPageCount(doc);
    // The driver counts pages from 1 and the vector from 0. A page that fails to open is still
    // pushed with its status, so pages[p - 1] stays page p.
    for (int32_t p = 1; p <= out.pageCount; ++p) {
      DriverPage page;
      PcxPage* handle = nullptr;
      page.status = TavPcxPageOpen(doc, &handle, p, TAV_PAGE_READ);
      if (page.status == 0) {
        TagList tags = TavPcxPageTags(handle);
        page.width = LongTag(tags, TAV_TAG_IMAGE_WIDTH);
        page.length = LongTag(tags, TAV_TAG_IMAGE_LENGTH);
        page.bits = LongTag(tags, TAV_TAG_BITS_PER_SAMPLE);
        page.samples = LongTag(tags, TAV_TAG_SAMPLES_PER_PIXEL);
        page.photometric = LongTag(tags, TAV_TAG_PHOTOMETRIC);
        page.planar = LongTag(tags, TAV_TAG_PLANAR_CONFIG);
        page.bytesPerLine = LongTag(tags, TAV_TAG_BYTES_PER_LINE);
        page.xPosition = LongTag(tags, TAV_TAG_X_POSITION);
        page.yPosition = LongTag(tags, TAV_TAG_Y_POSITION);
        page.version = LongTag(tags, TAV_TAG_PCX_VERSION);
        page.compression = LongTag(tags, TAV_TAG_COMPRESSION);
        page.xResolution = RationalNumerator(tags, TAV_TAG_X_RESOLUTION);
        page.yResolution = RationalNumerator(tags, TAV_TAG_Y_RESOLUTION);
        Tag map = TagListFind(tags, TAV_TAG_COLOR_MAP);
        page.hasColorMap = map != nullptr;
        page.hasPaletteAux = TagListFind(tags, TAV_TAG_PALETTE_AUX) != nullptr;
        int32_t n = 0;
        // The count is asked for first so that colorMap has exactly the size of the tag when
        // TagGetValues fills it.
        if (map != nullptr && TagGetCount(map, &n) == 0 && n > 0) {
          page.colorMap.resize(size_t(n));
          TagGetValues(map, 0, TAV_FT_SHORT, n, page.colorMap.data());
        }
        // piece must be positive: it sizes this buffer and is also the length asked of each read.
        Bytes buffer(static_cast<size_t>(piece));
        for (;;) {
          const int32_t got = TavPcxPageRead(handle, buffer.data(), piece);
          // Both 0 and a negative result end the page. The code is fetched at once, before the
          // page is closed, and endCode 0 means that the read returned 0 and not an error.
          if (got <= 0) {
            page.endCode = got < 0 ? TavPcxError(doc) : 0;
            break;
          }
          // Only the first got bytes are fresh; a short read leaves older data in the rest of the
          // buffer.
          page.stored.insert(page.stored.end(), buffer.begin(), buffer.begin() + got);
        }
        TavPcxPageClose(handle);
      }
      out.pages.push_back(std::move(page));
    }
    TavPcxDocClose(doc);
  }
  // Also reached when the open failed, since doc exists from TavPcxNew on. TavPcxDocClose is
  // reserved for a document that did open.
  TavPcxFree(doc);
  return out;
}

std::vector<uint32_t> DcxOffsets(const Bytes& file) {
  std::vector<uint32_t> out;
  // The directory starts after the 4-byte signature. The loop stops at a zero entry, after 1024
  // entries, or when fewer than four bytes are left, so Le32 stays within the file.
  for (size_t at = 4; at + 4 <= file.size() && out.size() < 1024; at += 4) {
    const uint32_t v = Le32(file, at);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

Bytes StoredPageBytes(const Bytes& file, size_t index) {
  size_t from = 128, to = file.size();
  if (IsDcx(file)) {
    const std::vector<uint32_t> offsets = DcxOffsets(file);
    if (index >= offsets.size()) return {};
    from = offsets[index] + 128;
    // Looks for the nearest higher offset and not the next entry, so the directory need not be
    // sorted. With offsets 5000 and 1000, page 1 runs from 1128 to 5000. The highest page keeps
    // the end of the file.
    for (uint32_t o : offsets) {
      if (o > offsets[index] && o < to) to = o;
    }
  } else if (file.size() >= 769 && file[file.size() - 769] == 0x0C) {
    // The marker byte and 256 entries of 3 bytes make 769. A 1000-byte file with 0x0C at position
    // 231 has page data from 128 up to 231. For a plain PCX file index plays no part.
    to = file.size() - 769;
  }
  // A file shorter than the 128-byte header, or an offset too close to the end, gives an empty
  // result here and not an invalid iterator range.
  if (from >= to || to > file.size()) return {};
  return Bytes(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
}

Decoded Decode(const DriverPage& page) {
  Decoded d;
  // Three samples are three planes of 8 bits; one sample is one plane of
  // BitsPerSample bits.
  const int32_t planes = page.samples == 3 ? 3 : 1;
  const int32_t bits = page.bits;
  const codec::PcxLayout layout{page.bytesPerLine, planes, page.length};
  Bytes lines;
  d.decode = codec::DecodePcxRle(page.stored, layout, lines);
  // Unpacking needs complete lines, so it is not tried after a decoding error; look at decode
  // before unpack.
  if (!d.decode.ok()) return d;
  d.unpack = codec::UnpackPcxLines(lines, page.width, page.length, bits, planes, page.bytesPerLine,
                                   d.pixels);
  return d;
}

RgbImage ToRgb(const DriverPage& page, const Bytes& pixels, Colours colours) {
  RgbImage out;
  out.width = page.width;
  out.height = page.length;
  const size_t n = size_t(page.width) * size_t(page.length);
  out.rgb.resize(3 * n);
  // These samples are RGB already, so colours has no effect. The result takes the size of pixels,
  // which lets FirstDifference report a short input as a size mismatch.
  if (page.samples == 3) {
    out.rgb = pixels;
    return out;
  }
  // The map holds all reds, then all greens, then all blues. With 768 values there are 256
  // entries, and value 5 takes its parts from positions 5, 261 and 517.
  const size_t entries = page.colorMap.size() / 3;
  const int32_t top = (1 << page.bits) - 1;
  for (size_t i = 0; i < n && i < pixels.size(); ++i) {
    const uint8_t v = pixels[i];
    uint8_t r = 0, g = 0, b = 0;
    // kColorMap uses the map even when the photometric tag says gray. Map values have 16 bits and
    // keep their high byte, so 0xFF00 becomes 255; a value beyond the map stays black.
    if (colours == Colours::kColorMap || page.photometric == 3) {
      if (v < entries) {
        r = uint8_t(page.colorMap[v] >> 8);
        g = uint8_t(page.colorMap[entries + v] >> 8);
        b = uint8_t(page.colorMap[2 * entries + v] >> 8);
      }
    } else {
      // Photometric 0 reverses the scale. With 2 bits top is 3, so value 1 becomes level 2 and 2 *
      // 255 / 3 = 170; without the reversal it would be 85.
      const int32_t level = page.photometric == 0 ? top - v : v;
      r = g = b = uint8_t(level * 255 / top);
    }
    out.rgb[3 * i] = r;
    out.rgb[3 * i + 1] = g;
    out.rgb[3 * i + 2] = b;
  }
  return out;
}

bool PeersRunHere() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

std::string Quote(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so this closes the string, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool RunShell(const std::string& command, const std::filesystem::path& log) {
  // The parentheses make the redirection cover the whole command, while a redirection inside it,
  // such as pcxtoppm's output to a file, still applies. Appending keeps the output of earlier
  // commands in the same log.
  const std::string full = "( " + command + " ) >>" + Quote(log) + " 2>&1";
  return std::system(full.c_str()) == 0;
}

bool HaveProgram(const std::string& name) {
  if (!PeersRunHere()) return false;
  // name goes into the command line without quoting, so it has to be a plain program name.
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool HavePillow() {
  if (!PeersRunHere()) return false;
  // Uses the same interpreter path as RunPython, so the answer holds for the Python that will run
  // the scripts.
  return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

bool RunPython(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& folder) {
  const std::filesystem::path script = folder / "peer.py";
  {
    // The inner block destroys the stream, which flushes and closes the script before the
    // interpreter opens it.
    std::ofstream out(script, std::ios::binary);
    out << program;
  }
  std::string command = "/usr/bin/python3 " + Quote(script);
  for (const std::string& a : args) command += " " + Quote(a);
  return RunShell(command, folder / "peer.log");
}

namespace {

// The next header token of a PNM file: digits, after white space and comments.
bool PnmNumber(std::istream& in, int* value) {
  int c = in.get();
  // c is an int so that EOF stays distinct from every byte. EOF is neither a space nor a digit, so
  // a header that ends early leaves this loop and returns false.
  while (c == '#' || std::isspace(c)) {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = in.get();
    }
    c = in.get();
  }
  if (!std::isdigit(c)) return false;
  int v = 0;
  while (std::isdigit(c)) {
    v = v * 10 + (c - '0');
    c = in.get();
  }
  *value = v;  // the one white-space character after the number is consumed
  return true;
}

}  // namespace

// *image is changed only after the header and the data have passed; each failure sets *why and
// leaves the image as it was.
bool ReadPpm(const std::filesystem::path& path, RgbImage* image, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open " + path.string();
    return false;
  }
  char magic[2] = {0, 0};
  in.read(magic, 2);
  const bool gray = magic[0] == 'P' && magic[1] == '5';
  if (!(magic[0] == 'P' && (magic[1] == '6' || gray))) {
    *why = "not a binary PPM or PGM: " + path.string();
    return false;
  }
  int w = 0, h = 0, maxval = 0;
  // The calls must keep the header's order: width, height, maxval. Samples are compared as bytes
  // without scaling, hence the demand for 255.
  if (!PnmNumber(in, &w) || !PnmNumber(in, &h) || !PnmNumber(in, &maxval) || maxval != 255) {
    *why = "unexpected PNM header in " + path.string();
    return false;
  }
  const size_t n = size_t(w) * size_t(h);
  Bytes raw(gray ? n : 3 * n);
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  // A 4x2 picture needs 24 bytes as P6 and 8 as P5. Fewer is an error; bytes after them are not
  // looked at.
  if (size_t(in.gcount()) != raw.size()) {
    *why = "PNM data cut short in " + path.string();
    return false;
  }
  image->width = w;
  image->height = h;
  if (gray) {
    image->rgb.resize(3 * n);
    for (size_t i = 0; i < n; ++i)
      image->rgb[3 * i] = image->rgb[3 * i + 1] = image->rgb[3 * i + 2] = raw[i];
  } else {
    image->rgb = std::move(raw);
  }
  return true;
}

// Prebuilt also builds file names from these strings, so a changed name no longer finds the
// existing pictures.
const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::kNetpbm: return "netpbm";
    case Peer::kImageMagick: return "ImageMagick";
    case Peer::kPillow: return "Pillow";
  }
  return "?";
}

namespace {

// The picture the build machine made of a file, for runs under Wine.
std::filesystem::path Prebuilt(Peer peer, const std::filesystem::path& file, int index) {
#if defined(TAV_INTEROP_REFERENCES)
  // Page 0 of a.pcx for netpbm is a.pcx.netpbm.0.ppm. The folder is dropped, so files that share a
  // name share a picture.
  return std::filesystem::path(TAV_INTEROP_REFERENCES) /
         (file.filename().string() + "." + PeerName(peer) + "." + std::to_string(index) + ".ppm");
#else
  (void)peer, (void)file, (void)index;
  // The empty path tells PeerCanDecode that there are no prebuilt pictures.
  return {};
#endif
}

}  // namespace

bool PeerCanDecode(Peer peer, const std::filesystem::path& file, int index) {
  if (!PeersRunHere()) {
    const std::filesystem::path prebuilt = Prebuilt(peer, file, index);
    return !prebuilt.empty() && std::filesystem::exists(prebuilt);
  }
  switch (peer) {
    case Peer::kNetpbm: return index == 0 && HaveProgram("pcxtoppm");
    case Peer::kImageMagick: return HaveProgram("convert");
    case Peer::kPillow: return HavePillow();
  }
  return false;
}

bool PeerDecode(Peer peer, const std::filesystem::path& file, int index,
                const std::filesystem::path& folder, RgbImage* image, std::string* why) {
  if (!PeersRunHere()) return ReadPpm(Prebuilt(peer, file, index), image, why);
  const std::filesystem::path out = folder / ("decoded-" + std::to_string(index) + ".ppm");
  const std::filesystem::path log = folder / "peer.log";
  bool ran = false;
  switch (peer) {
    case Peer::kNetpbm:
      // pcxtoppm reads single PCX images only.
      ran = index == 0 && RunShell("pcxtoppm " + Quote(file) + " > " + Quote(out), log);
      break;
    case Peer::kImageMagick:
      // ImageMagick takes the page as an index in brackets, counted from 0; quoting the whole
      // keeps the shell from reading the brackets as a pattern. The depth of 8 gives the maxval
      // that ReadPpm asks for.
      ran = RunShell("convert " + Quote(file.string() + "[" + std::to_string(index) + "]") +
                         " -depth 8 " + Quote("ppm:" + out.string()),
                     log);
      break;
    case Peer::kPillow:
      ran = RunPython(
          "import sys\n"
          "from PIL import Image\n"
          "im = Image.open(sys.argv[1])\n"
          "im.seek(int(sys.argv[2]))\n"
          "im.convert('RGB').save(sys.argv[3], 'PPM')\n",
          {file.string(), std::to_string(index), out.string()}, folder);
      break;
  }
  if (!ran) {
    // The log is appended to, so the message can also carry output of earlier runs in the same
    // folder.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    *why = std::string(PeerName(peer)) + " could not decode " + file.string() + ": " + text.str();
    return false;
  }
  return ReadPpm(out, image, why);
}

void WritePpm(const std::filesystem::path& path, const RgbImage& image) {
  std::ostringstream head;
  head << "P6\n" << image.width << " " << image.height << "\n255\n";
  // The header becomes a string first so that header and pixels go out in one binary write. The
  // size of rgb is not compared with width and height here.
  const std::string h = head.str();
  Bytes bytes(h.begin(), h.end());
  bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
  WriteFileBytes(path, bytes);
}

std::string FirstDifference(const RgbImage& ours, const RgbImage& theirs) {
  std::ostringstream s;
  if (ours.width != theirs.width || ours.height != theirs.height) {
    s << "size " << ours.width << "x" << ours.height << " against " << theirs.width << "x"
      << theirs.height;
    return s.str();
  }
  // Equal sizes let the loop use one index for both images.
  if (ours.rgb.size() != theirs.rgb.size()) return "pixel data of different sizes";
  for (size_t i = 0; i + 2 < ours.rgb.size(); i += 3) {
    if (ours.rgb[i] != theirs.rgb[i] || ours.rgb[i + 1] != theirs.rgb[i + 1] ||
        ours.rgb[i + 2] != theirs.rgb[i + 2]) {
      // Turns the byte index into a position: at width 10, i = 69 is pixel 23, reported as (3, 2).
      const size_t p = i / 3;
      s << "pixel (" << p % size_t(ours.width) << ", " << p / size_t(ours.width) << "): ours "
        << int(ours.rgb[i]) << "," << int(ours.rgb[i + 1]) << "," << int(ours.rgb[i + 2])
        << " theirs " << int(theirs.rgb[i]) << "," << int(theirs.rgb[i + 1]) << ","
        << int(theirs.rgb[i + 2]);
      return s.str();
    }
  }
  return "";
}

std::string PartitionDifference(const Bytes& values, int width, int height,
                                const RgbImage& theirs) {
  std::ostringstream s;
  if (width != theirs.width || height != theirs.height) {
    s << "size " << width << "x" << height << " against " << theirs.width << "x" << theirs.height;
    return s.str();
  }
  const size_t n = size_t(width) * size_t(height);
  if (values.size() != n || theirs.rgb.size() != 3 * n) return "pixel data of different sizes";
  // One map for each direction, since a single one would miss half of the mismatches.
  std::map<uint8_t, uint32_t> colourOf;
  std::map<uint32_t, uint8_t> valueOf;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = uint32_t(theirs.rgb[3 * i]) << 16 | uint32_t(theirs.rgb[3 * i + 1]) << 8 |
                       theirs.rgb[3 * i + 2];
    // emplace keeps an existing entry, so a and b point to the first pairing seen for this value
    // and for this colour.
    const auto [a, newValue] = colourOf.emplace(values[i], c);
    const auto [b, newColour] = valueOf.emplace(c, values[i]);
    // Value 5 shown as red and later as blue fails the first test; values 5 and 6 both shown as
    // red fail the second.
    if (a->second != c || b->second != values[i]) {
      s << "pixel (" << i % size_t(width) << ", " << i / size_t(width) << "): value "
        << int(values[i]) << " is colour " << std::hex << c << " here and " << a->second
        << " elsewhere";
      return s.str();
    }
  }
  return "";
}

}  // namespace tavpcx::test
