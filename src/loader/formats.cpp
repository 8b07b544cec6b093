/*
 * Passes the address of each loader's record to loader_register, one call after another, so the
 * sequence of calls is the whole of what is decided here.
 */
#include "loader/formats.h"

#include "loader/far_loader.h"
#include "loader/amf_loader.h"
#include "loader/asylum_loader.h"
#include "loader/dsm_loader.h"
#include "loader/gdm_loader.h"
#include "loader/it_loader.h"
#include "loader/mod_loader.h"
#include "loader/mtm_loader.h"
#include "loader/pipeline.h"
#include "loader/ptm_loader.h"
#include "loader/s3m_loader.h"
#include "loader/six69_loader.h"
#include "loader/stm_loader.h"
#include "loader/ult_loader.h"
#include "loader/uni_loader.h"
#include "loader/xm_loader.h"

void loader_register_all_formats() {
  // The newest record is asked first: formats without a signature go in first.
  loader_register(&soundtracker_loader);
  loader_register(&ice_loader);
  loader_register(&stm_loader);
  loader_register(&six69_loader);
  loader_register(&mod_loader);
  loader_register(&uni_loader);
  loader_register(&xm_loader);
  loader_register(&s3m_loader);
  loader_register(&mtm_loader);
  loader_register(&it_loader);
  loader_register(&ult_loader);
  loader_register(&ptm_loader);
  loader_register(&far_loader);
  loader_register(&gdm_loader);
  loader_register(&dsm_loader);
  loader_register(&amf_loader);
  // Being last, this record is the first one asked. A new format with a firm signature can follow
  // it; one without belongs near the top.
  loader_register(&asylum_loader);
}
