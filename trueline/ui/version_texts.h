/* The texts of the program's version block: compiled into the program where
   there are no version resources, and its version resource on Windows (the
   resource compiler reads this file too, so: macros only). */
#ifndef TRUELINE_VERSION_TEXTS_H
#define TRUELINE_VERSION_TEXTS_H

#define TRUELINE_VERSION_COMPANY "Quillon Imaging Systems"
#define TRUELINE_VERSION_DESCRIPTION \
  "Generates an imager alignment sheet (as a bitmap) based on the imager serial number && aimer coordinates."
#define TRUELINE_VERSION_INTERNAL_NAME "Trueline"
#define TRUELINE_VERSION_COPYRIGHT "Copyright (C) 2026 Quillon Imaging Systems. MIT licence."
#define TRUELINE_VERSION_PRODUCT_NAME "Trueline Alignment Application"
#define TRUELINE_VERSION_COMMENTS "Alignment pages for the RV10 and RV50 readers"
#define TRUELINE_VERSION_TRADEMARK "Trueline is a trademark of Quillon Imaging Systems."

#endif
