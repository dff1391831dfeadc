/* pcxcodec.h: the PCX run-length coding of page data for C hosts, one plane
 * line at a time (the shared library tavpcxcodecn: tavpcxcodecn.dll,
 * libtavpcxcodecn.so). C++ programs have the whole-image interface on top
 * of it in pcxcodec.hpp.
 *
 * The driver hands page data out exactly as stored (TavPcxPageRead) and
 * stores what it is given (TavPcxPageWrite); decoding and encoding the scan
 * lines is the host's part. A page's decoded data are its scan lines one
 * after another; each scan line holds one plane line per plane
 * (TAV_TAG_SAMPLES_PER_PIXEL), each of TAV_TAG_BYTES_PER_LINE bytes.
 *
 * Coding: a byte with both top bits set (0xC0..0xFF) is a run: its low six
 * bits are a count (0..63) and the next byte is repeated that many times.
 * Any other byte stands for itself. */
#ifndef TAV_PCXCODEC_H
#define TAV_PCXCODEC_H

#include "tavbase.h"

TAV_EXTERN_C_BEGIN

/* Results of the line functions. */
enum {
  TAV_CODEC_OK = 0,
  TAV_CODEC_E_ARGUMENT = -1, /* bytesPerLine below 1, or a null pointer where one is needed */
  TAV_CODEC_E_NO_ROOM = -2,  /* the output is smaller than the call may need */
  TAV_CODEC_E_TRUNCATED = -3 /* the coded data end before the line is complete */
};

/* What is left of a run that reached past the end of a plane line: writers
 * may let runs cross line ends, and the rest belongs to the next line. Zero
 * it before a page's first line; after the page's last line a run left over
 * (left != 0) reaches past the end of the image. */
typedef struct TavPcxRun {
  uint32_t left; /* bytes of the run still due */
  uint8_t value; /* the byte they repeat */
} TavPcxRun;

/* Decodes one plane line of bytesPerLine bytes into line: first what *run
 * still owes, then from coded (codedSize bytes). *run keeps what a run
 * crossing the line's end leaves, and *consumed says how many coded bytes
 * the line used (also on failure). Returns TAV_CODEC_OK,
 * TAV_CODEC_E_TRUNCATED when the coded bytes end first (a run byte without
 * its value included), or TAV_CODEC_E_ARGUMENT. Never reads outside coded
 * nor writes outside line. */
TAV_API int32_t TAV_CALL TavPcxDecodeLine(const uint8_t* coded, size_t codedSize, size_t* consumed,
                                          TavPcxRun* run, uint8_t* line, int32_t bytesPerLine);

/* The most coded bytes one plane line of bytesPerLine bytes takes. */
#define TAV_PCX_CODED_LINE_MAX(bytesPerLine) ((size_t)(bytesPerLine)*2u)

/* Encodes one plane line of bytesPerLine bytes into coded, which holds
 * capacity bytes, at least TAV_PCX_CODED_LINE_MAX(bytesPerLine) (else
 * TAV_CODEC_E_NO_ROOM, nothing written). No run reaches beyond the line, the
 * form every reader accepts; runs are at most 63 bytes, a single byte below
 * 0xC0 is stored as itself and every other byte or repetition as a run pair
 * (count, byte). *produced: the coded bytes. Returns TAV_CODEC_OK,
 * TAV_CODEC_E_NO_ROOM or TAV_CODEC_E_ARGUMENT. */
TAV_API int32_t TAV_CALL TavPcxEncodeLine(const uint8_t* line, int32_t bytesPerLine, uint8_t* coded,
                                          size_t capacity, size_t* produced);

/* Bytes of one plane line: the fewest that hold width pixels of bits each
 * ((width * bits + 7) / 8), and that count rounded up to an even number,
 * which is what PCX writers store as the line length. The driver writes
 * TavPcxEvenBytesPerLine(width, bits per sample) into the header of a page
 * it writes, so the plane lines handed to TavPcxPageWrite are padded to it.
 * -1 when width is negative, bits below 1, or the count does not fit
 * int32_t. */
TAV_API int32_t TAV_CALL TavPcxMinBytesPerLine(int32_t width, int32_t bits);
TAV_API int32_t TAV_CALL TavPcxEvenBytesPerLine(int32_t width, int32_t bits);

TAV_EXTERN_C_END

#endif
