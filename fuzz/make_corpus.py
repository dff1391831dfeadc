#!/usr/bin/python3
"""Writes the fuzz corpus: small valid and broken PCX and DCX files for the
document targets (doc/), layouts with coded lines for the run-length
codec target (rle/), and small PNM, PNG and TIFF files for the image-file
target (image/). Deterministic, standard library only.

    /usr/bin/python3 fuzz/make_corpus.py OUTPUT_FOLDER
"""
import os
import shutil
import struct
import sys
import zlib

DCX_MAGIC = 0x3ADE68B1


def header(width=16, height=4, bits=1, planes=1, encoding=1, dpi=(300, 300),
           origin=(0, 0), palette=None, bytes_per_line=None, version=5, manufacturer=10):
    if bytes_per_line is None:
        bytes_per_line = ((width * bits + 7) // 8 + 1) & ~1
    if palette is None:
        palette = [(17 * i, 17 * i, 17 * i) for i in range(16)]
    x0, y0 = origin
    # 16-bit fields wrap as they would in a file written by anyone.
    words = [v & 0xFFFF for v in (x0, y0, x0 + width - 1, y0 + height - 1, dpi[0], dpi[1])]
    out = struct.pack('<BBBB6H', manufacturer, version, encoding, bits, *words)
    out += b''.join(bytes(c) for c in palette)
    out += struct.pack('<BBHH', 0, planes, bytes_per_line & 0xFFFF, 1)
    out += bytes(58)
    assert len(out) == 128
    return out


def rle_line(line):
    """One plane line coded on its own: runs of up to 63, bytes from 0xC0 as runs."""
    out = bytearray()
    i = 0
    while i < len(line):
        j = i
        while j < len(line) and j - i < 63 and line[j] == line[i]:
            j += 1
        n = j - i
        if n == 1 and line[i] < 0xC0:
            out.append(line[i])
        else:
            out += bytes((0xC0 | n, line[i]))
        i = j
    return bytes(out)


def pattern(count, salt):
    """Runs and noise, deterministic."""
    out = bytearray()
    x = salt * 2654435761 & 0xFFFFFFFF
    while len(out) < count:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        value = (x >> 16) & 0xFF
        run = 1 + ((x >> 8) % 9 if x & 1 else 0)
        out += bytes([value]) * run
    return bytes(out[:count])


def image_data(width, height, bits, planes, salt=1, bytes_per_line=None):
    if bytes_per_line is None:
        bytes_per_line = ((width * bits + 7) // 8 + 1) & ~1
    raw = pattern(bytes_per_line * planes * height, salt)
    coded = bytearray()
    for k in range(planes * height):
        coded += rle_line(raw[k * bytes_per_line:(k + 1) * bytes_per_line])
    return bytes(coded)


def palette256(salt=0):
    return b'\x0c' + bytes(((i * 7 + salt) & 0xFF, (255 - i) & 0xFF, (i * 37) & 0xFF)[k]
                           for i in range(256) for k in range(3))


def pcx(width=16, height=4, bits=1, planes=1, salt=1, trailing=None, **fields):
    data = image_data(width, height, bits, planes, salt)
    body = header(width, height, bits, planes, **fields) + data
    if trailing is not None:
        body += trailing
    return body


def dcx(pages, slots=1024, directory=None, tail=b'', magic=DCX_MAGIC):
    """Pages placed one after another behind a directory of slots entries."""
    offsets = []
    at = (slots + 1) * 4
    for page in pages:
        offsets.append(at)
        at += len(page)
    entries = offsets if directory is None else directory
    words = list(entries)[:slots] + [0] * max(0, slots - len(entries))
    out = struct.pack('<I', magic) + b''.join(struct.pack('<I', w & 0xFFFFFFFF) for w in words)
    return out + b''.join(pages) + tail


def doc_corpus():
    files = {}
    gray16 = [(17 * i,) * 3 for i in range(16)]
    white_first = [(255, 255, 255), (0, 0, 0)] + gray16[2:]
    # PCX files of every accepted depth.
    files['pcx_1bit.pcx'] = pcx(16, 4, 1)
    files['pcx_1bit_white_first.pcx'] = pcx(24, 3, 1, palette=white_first)
    files['pcx_2bit.pcx'] = pcx(20, 5, 2, salt=2)
    files['pcx_4bit.pcx'] = pcx(12, 6, 4, salt=3, palette=[(i * 16, 255 - i * 16, i) for i in range(16)])
    files['pcx_8bit_palette.pcx'] = pcx(32, 8, 8, salt=4, trailing=palette256(1))
    files['pcx_8bit_no_palette.pcx'] = pcx(10, 3, 8, salt=5)
    files['pcx_24bit.pcx'] = pcx(8, 3, 8, 3, salt=6)
    files['pcx_window_origin.pcx'] = pcx(9, 2, 1, origin=(-5, 100), version=3)
    files['pcx_fax_200x100.pcx'] = header(1728, 1100, 1, 1, dpi=(72, 72)) + b'\xc9\x00' * 40
    files['pcx_fax_keep_204x196.pcx'] = header(1728, 20, 1, 1, dpi=(204, 196)) + b'\xff\x00' * 20
    files['pcx_marker_in_1bit.pcx'] = pcx(16, 4, 1) + b'\x0c' + bytes(768)
    files['pcx_odd_manufacturer.pcx'] = pcx(8, 2, 8, 3, manufacturer=0, version=0)
    # PCX headers the driver refuses, and cut files.
    files['pcx_encoding_0.pcx'] = pcx(8, 2, 1, encoding=0)
    files['pcx_4bit_4planes.pcx'] = pcx(8, 2, 4, 4)
    files['pcx_1bit_3planes.pcx'] = pcx(8, 2, 1, 3)
    files['pcx_header_cut.pcx'] = pcx(8, 2, 1)[:60]
    files['pcx_three_bytes.pcx'] = b'\x0a\x05\x01'
    files['empty'] = b''
    files['pcx_data_cut.pcx'] = pcx(64, 30, 8, salt=9)[:200]
    files['pcx_huge_window.pcx'] = header(32767, 32767, 8, 1) + b'\xc1\x00' * 30 + palette256()
    files['pcx_negative_window.pcx'] = struct.pack('<BBBBhhhh', 10, 5, 1, 1, 100, 100, -100, -100) + \
        header()[12:] + b'\x00' * 10
    # DCX files.
    one = pcx(16, 4, 1, salt=11)
    two = pcx(40, 7, 1, salt=12)
    three = pcx(24, 5, 1, salt=13)
    files['dcx_one_page.dcx'] = dcx([one])
    files['dcx_three_pages.dcx'] = dcx([one, two, three])
    files['dcx_mixed_depths.dcx'] = dcx([pcx(16, 4, 8, salt=14, trailing=palette256(3)), one,
                                         pcx(8, 3, 8, 3, salt=15)])
    files['dcx_small_directory.dcx'] = dcx([one, two], slots=2)
    files['dcx_three_slots.dcx'] = dcx([one, two], slots=3)
    files['dcx_full_directory.dcx'] = dcx([one, two, three], slots=3)
    files['dcx_many_pages.dcx'] = dcx([pcx(8, 1, 1, salt=s) for s in range(100)])
    base = (1024 + 1) * 4
    files['dcx_out_of_order.dcx'] = dcx([one, two, three],
                                        directory=[base + len(one) + len(two), base, base + len(one)])
    files['dcx_duplicate_offsets.dcx'] = dcx([one, two], directory=[base, base, base + len(one)])
    files['dcx_offset_past_end.dcx'] = dcx([one], directory=[base, 0x7FFFFF00])
    files['dcx_offset_in_directory.dcx'] = dcx([one], directory=[base, 40])
    files['dcx_negative_offset.dcx'] = dcx([one], directory=[base, 0x80000010])
    files['dcx_overlapping_headers.dcx'] = dcx([one, two], directory=[base, base + 50])
    files['dcx_first_entry_0.dcx'] = dcx([one], directory=[0])
    files['dcx_first_entry_4.dcx'] = dcx([one], directory=[4])
    files['dcx_first_entry_8.dcx'] = dcx([one], directory=[8, base])
    files['dcx_bad_page_header.dcx'] = dcx([one, pcx(8, 2, 4, 4), three])
    files['dcx_directory_cut.dcx'] = dcx([one, two])[:12]
    files['dcx_page_header_cut.dcx'] = dcx([one, two])[:base + len(one) + 70]
    files['dcx_only_magic.dcx'] = struct.pack('<I', DCX_MAGIC)
    files['dcx_8bit_short_page.dcx'] = dcx([header(4, 1, 8, 1) + b'\x01\x02', one])
    files['dcx_trailing_bytes.dcx'] = dcx([one, two], tail=bytes(range(256)) * 3)
    return files


def rle_input(bytes_per_line, planes, lines, coded, raw_layout=False):
    if raw_layout:
        def w32(v):
            v &= 0xFFFFFFFF
            return struct.pack('<HH', v & 0xFFFF, v >> 16)
        return b'\x80' + w32(bytes_per_line) + w32(planes) + w32(lines) + coded
    shape = (planes - 1) & 3
    return bytes([shape]) + struct.pack('<H', bytes_per_line - 1) + bytes([lines]) + coded


def rle_corpus():
    files = {}
    for name, (bpl, planes, lines, salt) in {
        'one_plane': (4, 1, 6, 1), 'three_planes': (6, 3, 4, 2), 'wide': (300, 1, 3, 3),
        'four_planes': (2, 4, 5, 4), 'single_byte': (1, 1, 1, 5),
    }.items():
        raw = pattern(bpl * planes * lines, salt)
        coded = b''.join(rle_line(raw[k * bpl:(k + 1) * bpl]) for k in range(planes * lines))
        files[name] = rle_input(bpl, planes, lines, coded)
    files['runs_across_lines'] = rle_input(4, 1, 4, b'\xd0\x07')
    files['zero_runs'] = rle_input(2, 1, 1, b'\xc0\x55\xc0\x66\x01\x02')
    files['truncated'] = rle_input(8, 1, 4, b'\xc5\x01\x02')
    files['run_byte_last'] = rle_input(8, 1, 1, b'\x01\xc3')
    files['overlong_run'] = rle_input(2, 1, 1, b'\xff\x00')
    files['no_lines'] = rle_input(16, 1, 0, b'\x01\x02')
    files['trailing_palette'] = rle_input(2, 1, 2, b'\x01\x02\x03\x04' + palette256())
    files['huge_claimed_layout'] = rle_input(1 << 30, 1 << 20, 3, b'\xff\x00' * 20, raw_layout=True)
    files['overflowing_layout'] = rle_input(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, b'\x00', raw_layout=True)
    files['negative_layout'] = rle_input(-1, 1, 1, b'\x00', raw_layout=True)
    return files


def png(width, height, depth, colour, rows, chunks=(), interlace=0):
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, interlace)
    raw = b''.join(b'\x00' + row for row in rows)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
    for kind, data in chunks:
        out += chunk(kind, data)
    return out + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def tiff(pages):
    """A little-endian TIFF; pages are lists of (tag, type, values) and their strip."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    codes = {1: 'B', 2: 'B', 3: 'H', 4: 'I', 5: 'II'}
    out = bytearray(b'II*\x00\x00\x00\x00\x00')
    link = 4
    for entries, strip in pages:
        strip_at = len(out)
        out += strip
        entries = sorted(entries + [(273, 4, [strip_at]), (279, 4, [len(strip)])])
        extra = bytearray()
        dir_at = len(out) + (len(out) & 1)
        out += b'\x00' * (len(out) & 1)
        data_at = dir_at + 2 + 12 * len(entries) + 4
        body = struct.pack('<H', len(entries))
        for tag, kind, values in entries:
            flat = [v for pair in values for v in pair] if kind == 5 else values
            packed = struct.pack('<' + codes[kind][0] * len(flat), *flat)
            if len(packed) <= 4:
                field = packed.ljust(4, b'\x00')
            else:
                field = struct.pack('<I', data_at + len(extra))
                extra += packed + b'\x00' * (len(packed) & 1)
            count = len(values)
            body += struct.pack('<HHI', tag, kind, count) + field
        struct.pack_into('<I', out, link, dir_at)
        link = dir_at + len(body)
        out += body + b'\x00\x00\x00\x00' + extra
    return bytes(out)


def tiff_page(width, height, bits, samples, photometric, strip, extra=(), compression=1):
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples),
               (259, 3, [compression]), (262, 3, [photometric]), (277, 3, [samples]),
               (278, 4, [height]), (282, 5, [(200, 1)]), (283, 5, [(200, 1)]),
               (296, 3, [2])] + list(extra)
    return entries, strip


def image_corpus():
    files = {}
    files['p1'] = b'P1\n# plain\n5 2\n0 1 0 1 1\n10100\n'
    files['p2_maxval_15'] = b'P2 3 2 15\n0 7 15\n1 2 3\n'
    files['p3'] = b'P3 2 1 255\n255 0 0 0 0 255\n'
    files['p4_stream'] = b'P4 9 2\n\xaa\x80\x55\x00P5 2 1 255\n\x10\x20'
    files['p5_16bit'] = b'P5 2 1 1000\n\x03\xe8\x00\x10'
    files['p6'] = b'P6 2 2 255\n' + bytes(range(12))
    files['p6_truncated'] = b'P6 4 4 255\n' + bytes(10)
    files['png_gray1'] = png(10, 2, 1, 0, [b'\xaa\xc0', b'\x55\x00'])
    files['png_gray16_key'] = png(2, 2, 16, 0, [b'\x00\x10\xff\xff', b'\x12\x34\x00\x10'],
                                 [(b'tRNS', b'\x00\x10')])
    files['png_palette4_trns'] = png(4, 2, 4, 3, [b'\x01\x23', b'\x32\x10'],
                                    [(b'PLTE', bytes(range(12))), (b'tRNS', b'\x00\x80')])
    files['png_rgb'] = png(2, 1, 8, 2, [b'\x01\x02\x03\x04\x05\x06'],
                           [(b'pHYs', struct.pack('>IIB', 7874, 3937, 1))])
    files['png_rgba'] = png(2, 1, 8, 6, [b'\x10\x20\x30\x80\x40\x50\x60\xff'])
    files['png_gray_alpha16'] = png(1, 1, 16, 4, [b'\x80\x00\x40\x00'])
    files['png_interlaced'] = png(1, 1, 8, 0, [b'\x42'], interlace=1)
    files['tiff_bilevel'] = tiff([tiff_page(12, 2, 1, 1, 0, b'\xf0\x0f\x0f\xf0')])
    files['tiff_gray_palette'] = tiff([
        tiff_page(3, 2, 8, 1, 1, bytes([0, 128, 255, 1, 2, 3])),
        tiff_page(2, 2, 2, 1, 3, b'\x10\x20', [(320, 3, list(range(0, 65536, 5462))[:12])]),
    ])
    files['tiff_rgb_planes'] = tiff([tiff_page(2, 1, 8, 3, 2, bytes(range(6)), [(284, 3, [2])])])
    files['tiff_rgba'] = tiff([tiff_page(1, 1, 8, 4, 2, b'\x10\x20\x30\x80', [(338, 3, [2])])])
    files['tiff_cut'] = files['tiff_bilevel'][:-20]
    # A few bytes claiming pages of hundreds of megabytes.
    files['tiff_claims_huge_page'] = tiff([tiff_page(20000, 20000, 8, 1, 1, b'\x00' * 4)])
    files['tiff_g4_claims_many_rows'] = tiff([tiff_page(1728, 60000, 1, 1, 0, b'\x00' * 4,
                                                        compression=4)])
    files['png_claims_huge_page'] = png(20000, 20000, 8, 0, [b'\x00'])
    return files


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    for folder, files in (('doc', doc_corpus()), ('rle', rle_corpus()), ('image', image_corpus())):
        path = os.path.join(root, folder)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for name, data in sorted(files.items()):
            with open(os.path.join(path, name), 'wb') as out:
                out.write(data)


if __name__ == '__main__':
    main()
