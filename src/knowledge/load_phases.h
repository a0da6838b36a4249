// Wall time of the loader's phases, reported by the load benchmark.
#pragma once

#include <cstddef>

namespace tovix {

struct LoadPhases {
  double files_ms = 0;      // walking, mapping, checking, cutting and recording the files
  double waiting_ms = 0;    //   of which the loading thread waited for the next piece
  double key_table_ms = 0;  // the hash index of `responses`:
  double park_ms = 0;       //   completing the keys parked while reading, sizing the table
  double insert_ms = 0;     //   inserting them, partition by partition
  double order_ms = 0;      //   taking repeated keys out of the key order
  double word_ms = 0;       // english and reverse indices
  size_t held_files = 0;    // files kept as their own pages (FileRegion::held_files)
};

}  // namespace tovix
