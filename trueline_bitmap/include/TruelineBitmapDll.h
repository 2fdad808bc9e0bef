/* TruelineBitmapDll: composes and saves the printable alignment page.
 *
 * A page is one of three blank base forms (by product type and paper size)
 * with an Aztec Code symbol, a caption under it and cross-hairs at the aimer
 * point drawn into it, saved as a 1-bit BMP with a 62-byte header.
 *
 * Sequence: SetBaseFormID, LoadBaseForm, AddBarcodeAndCrossHairsToBitmap,
 * SaveBitmap; an instance can run it again, each LoadBaseForm starts from a
 * fresh blank form. Operations return false (flat functions 0) on failure and
 * keep the failure code: an errno value, or -1 when the symbol encoder fails.
 * A later success does not clear the code.
 *
 * Threads: every operation runs on the caller's thread without locks. One
 * instance belongs to one thread at a time; the flat functions share one
 * instance and must be serialised by their callers. g_crossHairLength is one
 * value for the whole library.
 *
 * The flat part of this header compiles as C and C++.
 */
#ifndef TRUELINE_BITMAP_DLL_H
#define TRUELINE_BITMAP_DLL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TRUELINE_BITMAP_BUILD)
#    define TRUELINE_BITMAP_API __declspec(dllexport)
#  elif defined(TRUELINE_BITMAP_STATIC) /* linked with the static library */
#    define TRUELINE_BITMAP_API
#  else
#    define TRUELINE_BITMAP_API __declspec(dllimport)
#  endif
#else
#  define TRUELINE_BITMAP_API __attribute__((visibility("default")))
#endif

/* A point in pixels of the base form: x to the right, y downwards from the
 * top-left corner. */
typedef struct TruelinePoint {
  int32_t x; /* column, from the left edge */
  int32_t y; /* row, from the top edge */
} TruelinePoint;

/* A composed sheet as its BMP holds it: rows bottom row first, `stride`
 * bytes each (a multiple of 4), leftmost pixel in the most significant bit,
 * bit 0 black and 1 white. Forms are 1100 x 850 (100 dpi), 2428 x 1876
 * (Letter, about 220.7 dpi) and 3508 x 2480 (A4, 300 dpi) pixels. */
typedef struct TruelineSheet {
  int32_t width;               /* pixels per row */
  int32_t height;              /* rows */
  uint32_t stride;             /* bytes per row, a multiple of 4 */
  const uint8_t* bottomUpRows; /* height rows of stride bytes, the bottom row first */
} TruelineSheet;

/* Longest texts accepted by AddBarcodeAndCrossHairsToBitmap; longer ones are
 * refused with EINVAL, never cut. */
#define TRUELINE_MAX_SYMBOL_TEXT 248
#define TRUELINE_MAX_CAPTION_LINE 127

#ifdef __cplusplus
extern "C" {
#endif

/* Length in pixels of each cross-hair bar, and the spacing between the bars
 * and the symbol: 200 when the library loads, 150 for RV10 pages. Set by
 * SetBaseFormID of any instance. */
TRUELINE_BITMAP_API extern uint32_t g_crossHairLength;

/* The flat functions work on one instance shared by all their callers in the
 * process, made on first use and destroyed when the library is unloaded. They
 * return 1 or 0 as the members of the same names return true or false. */
TRUELINE_BITMAP_API int SetBaseFormID(int productType, int paperSize);
TRUELINE_BITMAP_API int LoadBaseForm(void);
TRUELINE_BITMAP_API int AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText,
                                                        TruelinePoint* aimer);
TRUELINE_BITMAP_API int SaveBitmap(const char* path);
/* The shared instance's failure code; when the instance cannot be made, the
 * calling thread's errno. */
TRUELINE_BITMAP_API int GetLastBitmapError(void);
/* Copies the version text and its terminating zero into buffer and returns its
 * length (40); returns -1 and leaves the buffer untouched when bufferSize is
 * below 41 or buffer is null. */
TRUELINE_BITMAP_API int GetDllVersion(char* buffer, int bufferSize);

#ifdef __cplusplus
}  /* extern "C" */

namespace tlb {
class MonoBitmap;
}

class TRUELINE_BITMAP_API CBitmapFuncs {
 public:
  CBitmapFuncs();
  ~CBitmapFuncs();
  CBitmapFuncs(const CBitmapFuncs&) = delete;
  CBitmapFuncs& operator=(const CBitmapFuncs&) = delete;

  /* Product type 0 = RV10, 1 = RV50; paper size 0 = Letter, 1 = A4.
   * Selects the base form: RV10 on any paper is form 0; RV50 on Letter form 1,
   * on A4 form 2. False for an unknown product type. RV50 with an unknown paper
   * size returns true and keeps the previous selection. */
  bool SetBaseFormID(int productType, int paperSize);

  /* Replaces the sheet by a fresh copy of the selected blank form. False
   * without a selection (code unchanged) or when memory runs out (ENOMEM). */
  bool LoadBaseForm();

  /* Draws the symbol holding "DIAALN" + symbolText + ".", the caption (one
   * line per word, centred under the symbol; a line that would leave the page
   * moves inward, to column 0 when it is wider than the page) and the
   * cross-hairs at *aimer. The symbol stands above and left of the cross-hair;
   * it hangs below it where it would reach into the form's instructions (top
   * above row 175, 338 or 433 on form 0, 1 or 2) and stands right of it near
   * the left edge. Texts are 8-bit, drawn in Windows-1252.
   * On the A4 form *aimer is given in pixels of the Letter form and is
   * converted; the converted point is written back. Refuses, before drawing
   * anything, a null argument or a symbol text over 248 characters or a
   * caption line over 127 (EINVAL), a sheet not loaded (EBADF) and an encoder
   * failure (-1). Without a form selection it returns false, code unchanged. */
  bool AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText,
                                       TruelinePoint* aimer);

  /* Writes the sheet as a 1-bit BMP. The file is written as a new file in the
   * same folder (without a name until it is complete, where the file system
   * allows), flushed to the disk and put in place of path, so a failure, a
   * kill or a power cut leaves an earlier file of that name as it was; the
   * replaced file's permission bits stay, and its owner where the process may
   * set it. A link at path is followed when this process's user or root owns
   * it (the file it names is replaced and the link stays); another user's
   * link fails with EACCES. Written in place instead: an existing page in a
   * folder that refuses new files (EACCES, EPERM), whose room is reserved
   * before it is touched (a disk that cannot give it leaves the page whole:
   * ENOSPC, EFBIG), and a device or FIFO (one without a reader fails with
   * ENXIO at once). Codes: EBADF when no sheet is loaded, EINVAL for a null
   * path, EISDIR for a folder, else the errno of the failing call (ENOENT
   * for a missing folder). */
  bool SaveBitmap(const char* path);

  /* The sheet's pixels, for writers of other formats (a PDF for printing);
   * they stay valid until the next LoadBaseForm or the destruction. False
   * with EBADF when no sheet is loaded, EINVAL for a null argument. */
  bool GetSheet(TruelineSheet* sheet);

  /* m_lastError; out of line so that it is exported like the other members. */
  long GetLastError() const;

  int32_t m_lastError;

 private:
  friend class CBitmapFuncsTestAccess;

  /* Takes the next line of text from *position: characters up to a space, CR,
   * LF or the end. After a delimiter the line is terminated and every following
   * delimiter skipped; at the end of the text the line is not terminated. The
   * new position is stored back; returns the length taken, 0 at the end, and
   * -1 (position unchanged) when the line does not fit lineSize - 1 chars. */
  int GetNextTextLine(const char* text, int textLength, char* line, int lineSize, int* position);

  tlb::MonoBitmap* m_hBaseForm;
  int32_t m_formId;
};

#endif /* __cplusplus */

#endif /* TRUELINE_BITMAP_DLL_H */
