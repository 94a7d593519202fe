#ifndef ALGOBASE_DSTU4145RECORDS_H
#define ALGOBASE_DSTU4145RECORDS_H
/* The two fixed-size DSTU 4145 domain-parameter records shared by the
 * national provider, its facade and the parameter store. All words are
 * little-endian 32-bit; multi-word numbers and field elements are stored
 * least significant word first in ceil(m/32) words, the rest zero. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSTU4145_MAX_WORDS 19

/* DSTU4145Parameters: 100 bytes. */
typedef struct DSTU4145Parameters {
  uint32_t A;                    /* curve coefficient A: 0 or 1; bit 31 is a flag for key devices */
  uint32_t B[DSTU4145_MAX_WORDS]; /* coefficient B (in the basis of the curve) */
  uint32_t M;                    /* field degree m; 0 marks empty parameters (a capability query) */
  uint32_t K[3];                 /* exponents of f(x) after m, descending (trinomial: K[1] = K[2] = 0);
                                    all zero for an optimal normal basis */
  uint32_t Cofactor;             /* #E / N; 0 when not known (normal-basis entries) */
} DSTU4145Parameters;

/* DSTU4145ParametersRecord: 156 bytes. */
typedef struct DSTU4145ParametersRecord {
  uint32_t BasePoint[DSTU4145_MAX_WORDS]; /* the base point in compressed form: x with bit 0
                                             replaced by Tr(y/x) (m bits) */
  uint32_t N[DSTU4145_MAX_WORDS];         /* order of the base point */
  uint32_t Value;                         /* bit length of N in stored records; a query code
                                             when asking the provider; the provider's kind 20 */
} DSTU4145ParametersRecord;

#ifdef __cplusplus
static_assert(sizeof(DSTU4145Parameters) == 100, "DSTU4145Parameters is 100 bytes");
static_assert(sizeof(DSTU4145ParametersRecord) == 156, "DSTU4145ParametersRecord is 156 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
