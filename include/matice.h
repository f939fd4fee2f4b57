// The matrix operations and the read of the dimensions, which the program
// and its tests share.

#ifndef MATICE_H
#define MATICE_H

#include <cstdio>

// A matrix is a row table of m row handles, each designating a row of n ints;
// element (i, j) is matice[i][j].  It does not record its size: whoever holds
// it passes m and n along with it.  A dimension of 0 or less means no rows or
// no elements, and then the handle that would hold them is null.

// Returns a new m by n matrix whose elements are rand() % 10, drawn row by row,
// or nullptr when memory runs out.  Seed the generator first.  With m <= 0 the
// result is always nullptr, which is then the empty matrix and no failure.
int **generuj(int m, int n);

// Writes each element as "%3d" and each row end as "\n" to stdout.  Stops after
// the row at which stdout reports an error, which the caller must check.
void vypis(const int *const *matice, int m, int n);

// Releases a matrix from generuj; m is the row count it was made with.
void uvolni(int **matice, int m);

enum class nacteni { nacteno, chybi, mimo_rozsah, chyba_cteni };

// Reads two integers with the grammar of scanf("%d %d"): white space, an
// optional sign and decimal digits, twice; the character after the last digit
// is left unread.  Unlike scanf, a number outside int is refused, not wrapped.
// *m and *n are set only when the result is nacteno.
nacteni nacti_rad(std::FILE *vstup, int *m, int *n);

#endif
