#pragma once

// Has the C library give every block of 4 MiB and more a mapping of its own
// (for the whole process), unless a freed block in the heap already fits it.
// Called first thing in main().
//
// The log's document keeps its text, its block and fragment tables and its
// undo steps in arrays that Qt doubles with realloc(). By default glibc
// raises its mapping threshold whenever a large block is freed, up to
// 32 MiB, so those arrays stay in the heap, where each doubling copies them
// into fresh pages: with half a million lines in the log, the read that
// doubles a table keeps the window from its events for over 100 ms. A mapped
// array grows by mremap(), which copies nothing.
void mapLargeBlocks();
