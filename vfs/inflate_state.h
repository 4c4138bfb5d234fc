// The decoder state shared by the ZIP member reader and the in-memory users.
#pragma once
#include <cstdint>
#include "vfs/vfs.h"

enum {
  INFL_HISTORY = 32768,       // the history a stream may refer back to
  INFL_RING = 65536,          // physical ring: output byte k lives at k & (INFL_RING-1)
  INFL_RING_MASK = INFL_RING - 1,
  INFL_SLACK = 1024,          // a match may run past the ring's end before the fold
  INFL_LIT_BITS = 10,         // root bits of the literal/length table
  INFL_DIST_BITS = 8,         // root bits of the distance table
  INFL_LIT_TABLE = 2048,      // root plus sub-tables (a complete code needs at most 1334)
  INFL_DIST_TABLE = 1024,     // (a complete code needs at most 402)
  INFL_ZIP_BUFFER = 65536,    // input block of a deflated ZIP member
};

// block_state values
enum { INFL_HEADER = 0, INFL_STORED = 1, INFL_HUFF = 2, INFL_DONE = 3, INFL_BAD = 4 };

struct decoder_state {
  uint8_t window[INFL_RING + INFL_SLACK];
  uint32_t produced;          // bytes decoded since the stream start
  uint32_t stop;              // the next 16 KB boundary of the output
  int block_state;
  int final;                  // BFINAL of the current block
  int last_given;             // the last, partial piece was handed over
  uint32_t stored_left;
  // bit reader: `bits` valid bits in `hold`, of which the top `pad` are zero
  // bits standing in for input that does not exist (consuming them = truncated)
  uint32_t hold;
  unsigned bits, pad;
  const uint8_t *in, *in_end;
  inflate_input_fn more;
  void *more_user;
  int input_done;
  const uint32_t *lit, *dist; // tables of the current block
  uint32_t lit_dyn[INFL_LIT_TABLE];
  uint32_t dist_dyn[INFL_DIST_TABLE];
  uint8_t lens[320];
  uint32_t owner;             // who started the current stream (0: an in-memory user)
  uint8_t zip_buffer[INFL_ZIP_BUFFER];
};

extern decoder_state infl;

// Starts a stream: the first input is data[0..n), then what `more` delivers.
void infl_start(const uint8_t *data, int n, inflate_input_fn more, void *user);
// Decodes up to the next piece. Returns its length (> 0) with *piece and
// *start (its stream offset) set; 0 when the stream has finished and every
// piece was handed over; -1 when the data is corrupt or truncated.
int infl_next_piece(const uint8_t **piece, uint32_t *start);
// Releases the piece last returned; must be called before decoding goes on.
void infl_piece_done(void);
// Skips n whole bytes of input through the bit reader (zlib header); -1 when
// the input ends first.
int infl_skip_bytes(int n);
