// The two-allele genotype copy, the trial frame, and work state that is reused between
// families: a family prepared after a larger one must leave exactly the tables a fresh process
// makes for it.
#include <gtest/gtest.h>

#include <vector>

#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/familyloglvar.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/setgetgtype.hpp"
#include "core/modules/variables.hpp"
#include "core/packed_genotypes.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/oracle.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using oracle::Cluster;

// Each test in this fixture gets its own temporary work directory named work_state, alongside the
// fixture's ModuleReset base.
class WorkState : public testing_support::ModuleReset {
 protected:
  testing_support::TempWorkDir dir{"work_state"};
};

// Three codominant two-allele loci, a four-allele locus, and a dominant locus; 12 offspring.
Cluster sample_cluster() {
  oracle::Options o;
  o.markers = oracle::Markers::snp_error;
  o.loci = 3;
  Cluster c = oracle::random_cluster(7, o);
  c.loci.push_back({false, 4, {}, 0.0, 0.0});
  c.loci.push_back({true, 2, {}, 0.02, 0.01});
  // Row 0 of each entry feeds the four-allele locus and row 1 the dominant locus. Offspring i
  // takes extra[i % 4][0] and extra[(i + 1) % 4][1], so the two loci cycle out of step: offspring
  // 3 gets {2, 2} and {2, 0}.
  const std::vector<oracle::Genotype> extra[] = {
      {{1, 2}, {2, 0}}, {{3, 4}, {1, 0}}, {{1, 3}, {1, 0}}, {{2, 2}, {2, 0}}};
  // The random offspring are cleared so that all 12 rows below line up with the five loci.
  c.offspring.clear();
  c.offploid.clear();
  const std::vector<oracle::Genotype> snp[] = {{{1, 1}, {1, 2}, {2, 2}},
                                               {{1, 2}, {1, 2}, {1, 1}},
                                               {{2, 2}, {0, 0}, {1, 2}},
                                               {{1, 2}, {2, 2}, {1, 2}}};
  for (int i = 0; i < 12; ++i) {
    std::vector<oracle::Genotype> g = snp[i % 4];
    g.push_back(extra[i % 4][0]);
    g.push_back(extra[(i + 1) % 4][1]);
    c.offspring.push_back(g);
    c.offploid.push_back(2);
  }
  c.fathers.assign(1, {});
  c.mothers.assign(1, {});
  // Each family entry holds the father index, the mother index and the offspring list; here one
  // couple has offspring 1 to 3.
  c.families = {{1, 1, {1, 2, 3}}};
  c.filler.clear();
  return c;
}

TEST_F(WorkState, TwoAlleleCopyEqualsThePackedStore) {
  Cluster c = sample_cluster();
  ASSERT_TRUE(oracle::build(c).ok);
  const Variables& v = variables;
  ASSERT_EQ(v.locus2(0), 4);  // three codominant and one dominant two-allele locus
  // setgtype2 must run before indivgtype1 is read, since it is what fills the copy.
  setgtype2();
  ASSERT_TRUE(v.indivgtype1.allocated());
  for (int4 k = 1; k <= v.locus2(0); ++k) {
    // getgtype reads through locusgtypeptr, so the pointer is aimed at this locus's packed column
    // before any offspring is read.
    setgetgtype.locusgtypeptr = v.indivgtype2(v.locus2(k)).a;
    for (int4 i = 1; i <= v.smplsize; ++i) {
      int2 g = 0;
      getgtype(g, i, 2);
      // The copy caps codes at 3: a packed code of 5 must read back as 3, and codes 0 to 3 must
      // match exactly.
      EXPECT_EQ(v.indivgtype1(i, k), g > 3 ? 3 : g) << i << " " << k;
    }
  }
}

// The set-up reads the same codes through the copy as through the packed store (the copy is
// only read for families of more than 9 members or 7 or more families).
TEST_F(WorkState, SetupThroughTheCopyOrThePackedStoreAgrees) {
  Cluster c = sample_cluster();
  // Eleven offspring in one family is more than 9, which sends the set-up through the copy once it
  // exists.
  c.families = {{1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  ASSERT_TRUE(oracle::build(c).ok);
  auto tables = [] {
    std::vector<int4> r;
    const Variables& v = variables;
    for (int4 k = 1; k <= v.locus2(0); ++k) {
      real8 logl = 0.0;
      familylocus_setup(v.locus2(k), 2, 3, logl);
      for (int4 g = 1; g <= 3; ++g) r.push_back(familyloglvar.kg(g, 1));
      r.push_back(likelihoodvar.numfsgenotype(1, 1));
      r.push_back(likelihoodvar.numfsgenotype(2, 1));
    }
    return r;
  };
  // This first pass runs before setgtype2, so indivg12 still selects the packed store.
  const std::vector<int4> packed = tables();
  EXPECT_EQ(likelihoodvar.indivg12, 2);
  setgtype2();
  // The frame is prepared again after the copy is built, which switches indivg12 to 1; the tables
  // must not change.
  ASSERT_TRUE(oracle::frame(c));
  EXPECT_EQ(likelihoodvar.indivg12, 1);
  EXPECT_EQ(tables(), packed);
}

TEST_F(WorkState, TrialFrames) {
  // np = 1 runs setfamilystruc(1, 1) and np = 2 runs setfamilystruc(0, 2). Modules are reset for
  // each so that the two cases cannot see each other's state.
  for (int4 np : {1, 2}) {
    SCOPED_TRACE(np);
    reset_all_modules();
    Variables& v = variables;
    ClusterState& cs = *thread_cluster;
    v.smplsize = 4;
    v.numsex = 1;
    v.inferparent.allocate(Dim(4), Dim(2));
    // The value 3 marks every slot, so any entry setfamilystruc writes shows up as a change.
    v.inferparent.fill(3);
    // A second call on the same state must give what the first gave.
    for (int round = 0; round < 2; ++round) {
      setfamilystruc(np == 1 ? 1 : 0, np);
      EXPECT_EQ(cs.nparent(1), np);
      EXPECT_EQ(cs.nparent(2), np);
      EXPECT_EQ(cs.nchild.ubound(1), np);
      EXPECT_EQ(cs.nchild.ubound(2), np);
      for (int4 i = 1; i <= np; ++i)
        for (int4 j = 1; j <= np; ++j) {
          EXPECT_EQ(cs.nchild(i, j), np);
          EXPECT_EQ(familystructure(i, j).size(), 0);
        }
      EXPECT_EQ(cs.parentjdx(1, 1), 0);
      // With smplsize 4, parentjdx must reach at least index 5.
      EXPECT_GE(cs.parentjdx.ubound(1), 5);
      // (1, 1) clears the first offspring's parents and aims the configuration at inferparent;
      // (0, 2) leaves both as they were.
      EXPECT_EQ(v.inferparent(1, 1), np == 1 ? 0 : 3);
      EXPECT_EQ(v.inferparent(1, 2), np == 1 ? 0 : 3);
      EXPECT_EQ(v.inferparent(2, 1), 3);
      EXPECT_EQ(cs.inferparentprt.associated(), np == 1);
    }
  }
}

// Every per-locus table of the family, within the family's extent.
std::vector<double> snapshot() {
  const Variables& v = variables;
  ClusterState& cs = *thread_cluster;
  const Likelihoodvar& lv = likelihoodvar;
  // Integers and reals are pushed as double so that one vector can be compared. Every loop stops
  // at the family's own counts, so stale entries beyond them are never compared.
  std::vector<double> r;
  for (int4 l = 1; l <= v.numloci; ++l) {
    const int4 k = v.obsnumallele(l);
    // Loci with fewer than two observed alleles are skipped.
    if (k < 2) continue;
    real8 logl = 0.0;
    familylocus_setup(l, k, v.genotypenum(k), logl);
    r.push_back(logl);
    r.push_back(lv.loglikehoodconst);
    r.push_back(lv.mabsorb(4));
    for (int4 f = 1; f <= cs.numfsibship; ++f) {
      r.push_back(lv.fsib(f));
      r.push_back(lv.numallelefs(f));
      for (int4 i = 1; i <= lv.numallelefs(f); ++i) r.push_back(lv.allelefs(lv.locallelefs(f) + i));
      r.push_back(likelihoodvar.numfsgenotype(1, f));
      r.push_back(likelihoodvar.numfsgenotype(2, f));
      // fsgtype entries are only compared for codominant loci.
      if (v.dominantmarker(l) == 0) {
        for (int4 i = 1; i <= likelihoodvar.numfsgenotype(1, f) + likelihoodvar.numfsgenotype(2, f);
             ++i) {
          const int4 at = lv.clusterfamilyloc(f) + i;
          r.push_back(likelihoodvar.fsgtype(1, at));
          r.push_back(likelihoodvar.fsgtype(2, at));
          r.push_back(likelihoodvar.numfsgtype(at));
          r.push_back(likelihoodvar.numfsgtypescaled(at));
        }
      }
      r.push_back(lv.fsprobdim(f));
      r.push_back(likelihoodvar.fsprobloc(f));
      // For sibship f, 2f + role - 3 gives entries 0 and 1 when f = 1 and 2 and 3 when f = 2. The
      // entry at 2 * numfsibship bounds idxtgt below.
      for (int4 role = 1; role <= 2; ++role) r.push_back(lv.idxloc(2 * f + role - 3));
    }
    for (int4 i = 1; i <= lv.idxloc(2 * cs.numfsibship); ++i) r.push_back(lv.idxtgt(i));
    for (int4 j = 1; j <= cs.nallparent; ++j) {
      r.push_back(lv.hsib(j));
      r.push_back(lv.allelehsnum(j));
      for (int4 i = 1; i <= lv.allelehsnum(j); ++i) r.push_back(lv.allelehs(lv.allelehsloc(j) + i));
      r.push_back(lv.hsprobdim(j));
      r.push_back(lv.hsprobloc(j));
      r.push_back(likelihoodvar.prntgtype(1, j));
      r.push_back(likelihoodvar.prntgtype(2, j));
    }
    // hsprobloc at nallparent + 1 ends the span of crrtgenotypefre in use.
    for (int4 i = 1; i <= lv.hsprobloc(cs.nallparent + 1); ++i) r.push_back(lv.crrtgenotypefre(i));
  }
  return r;
}

TEST_F(WorkState, SmallerFamilyAfterLargerLeavesNoTrace) {
  Cluster small = sample_cluster();
  small.fathers.assign(1, {});
  small.mothers.assign(2, {});
  small.families = {{1, 1, {1, 2}}, {1, 2, {3}}};
  ASSERT_TRUE(oracle::build(small).ok);
  const std::vector<double> fresh = snapshot();
  // big keeps small's loci and offspring; only the parents and families grow, to 3 fathers, 3
  // mothers and 5 families covering all 12 offspring.
  Cluster big = small;
  big.fathers.assign(3, {});
  big.mothers.assign(3, {});
  big.families = {
      {1, 1, {4, 5, 6}}, {1, 2, {7}}, {2, 2, {8, 9}}, {3, 3, {10, 11, 12}}, {2, 3, {1, 2, 3}}};
  // The snapshot taken after this frame runs the set-up for the larger family, growing the work
  // tables before small is prepared again.
  ASSERT_TRUE(oracle::frame(big));
  (void)snapshot();
  ASSERT_TRUE(oracle::frame(small));
  // Every table small reads must match the fresh build, with nothing left over from big.
  EXPECT_EQ(snapshot(), fresh);
}

// The two-allele set-up of a family is reused by its later two-allele loci only: a new family
// starts it again (here the parents' genotype spaces differ, fathers being haploid).
TEST_F(WorkState, TwoAlleleProgressStartsAgainForEveryFamily) {
  Cluster b;
  b.haplodiploid = true;
  b.loci = {{false, 2, {}, 0.0, 0.0}, {false, 2, {}, 0.0, 0.0}, {false, 2, {}, 0.0, 0.0}};
  for (int i = 0; i < 6; ++i) {
    b.offspring.push_back({{1, 2}, {i % 2 + 1, 2}, {1, 1}});
    b.offploid.push_back(2);
  }
  b.fathers.assign(2, {});
  b.mothers.assign(1, {});
  // b has two fathers sharing one mother, while a has one father with two mothers. Since the
  // fathers are haploid, the two families need different parent genotype spaces.
  b.families = {{1, 1, {1, 2}}, {2, 1, {3, 4}}};
  ASSERT_TRUE(oracle::build(b).ok);
  const std::vector<double> fresh = snapshot();
  Cluster a = b;
  a.fathers.assign(1, {});
  a.mothers.assign(2, {});
  a.families = {{1, 1, {1, 2}}, {1, 2, {5, 6}}};
  // Building and set-up of a leave its two-allele progress in place. Framing b afterwards must
  // start that progress again rather than reuse it.
  ASSERT_TRUE(oracle::build(a).ok);
  (void)snapshot();
  ASSERT_TRUE(oracle::frame(b));
  EXPECT_EQ(snapshot(), fresh);
  EXPECT_EQ(likelihoodvar.hsprobdim(2), 2);  // the second father is haploid
}

}  // namespace
}  // namespace kinrad
