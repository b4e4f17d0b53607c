// Without the monitoring facade in the process the page trail changes nothing, not even the
// engine's own list.

#define ZVTEST_WITHOUT_FACADE
#include "FacadeTestSupport.h"

using namespace zvtest;

TEST(PageTrailWithoutFacade, ChangesNothing) {
    ASSERT_EQ(NSClassFromString("VUVuvev"), nullptr);
    ensureSession();
    post(E_ZV_A_PAGE_TRAIL, Value("Library"));
    EXPECT_EQ(engine()->cPages().count(), 0u);
}
