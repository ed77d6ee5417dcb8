// Case tables of the Mendelian checks on small hand-made families. Expected verdicts follow from
// Mendel's rules by hand: two diploid parents give at most four alleles and two homozygote types
// to a full-sib family, a haploid father one allele to all his daughters, a selfing parent x/y
// only x/x, x/y and y/y.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/modules.hpp"
#include "core/modules/cluster_state.hpp"
#include "core/modules/likelihoodvar.hpp"
#include "core/modules/variables.hpp"
#include "likelihood/likelihood.hpp"
#include "likelihood/likelihood_internal.hpp"
#include "likelihood/oracle.hpp"
#include "support/module_reset.hpp"
#include "support/temp_dir.hpp"

namespace kinrad {
namespace {

using G = oracle::Genotype;

// Builds a locus with every allele at frequency 1/nallele, so four alleles get 0.25 each. A
// positive droprate also sets otherrate to 0.01, and a zero droprate leaves both rates at zero for
// an error-free locus.
oracle::Locus locus(int nallele, bool dominant = false, double droprate = 0.0) {
  oracle::Locus x;
  x.nallele = nallele;
  x.dominant = dominant;
  x.droprate = droprate;
  x.otherrate = droprate > 0 ? 0.01 : 0.0;
  for (int a = 0; a < nallele; ++a) x.freq.push_back(1.0 / nallele);
  return x;
}

// Unrelated offspring showing every allele (and both homozygote types) of every locus.
void add_filler(oracle::Cluster& c) {
  // Adds one filler per allele of each locus, typed only at that locus and {0, 0} elsewhere. The
  // filler is a/a at a codominant locus and the phenotype {a, 0} at a dominant one, so a
  // four-allele locus adds four fillers.
  for (size_t l = 0; l < c.loci.size(); ++l) {
    for (int a = 1; a <= c.loci[l].nallele; ++a) {
      std::vector<G> x(c.loci.size(), G{0, 0});
      x[l] = c.loci[l].dominant ? G{a, 0} : G{a, a};
      c.filler.push_back(x);
    }
  }
}

// Members of full-sib family (father, mother) appended as offspring with one locus each.
void family(oracle::Cluster& c, int father, int mother, const std::vector<G>& members,
            int ploidy = 2) {
  // Members are numbered by their 1-based position in c.offspring right after the push. Two calls
  // in a row therefore give the second family the numbers that follow the first's.
  oracle::Family f{father, mother, {}};
  for (const G& g : members) {
    c.offspring.push_back({g});
    c.offploid.push_back(ploidy);
    f.members.push_back(static_cast<int>(c.offspring.size()));
  }
  c.families.push_back(f);
}

// The checks' marks (the thread's own) and the shared indexgtype are all zero again.
bool indexgtype_clear() {
  // Both arrays are scanned over their full declared bounds, and the first nonzero mark ends the
  // scan with false.
  for (const FArray<int2, 1>* t : {&genotype_tally(), &variables.indexgtype})
    for (index_t g = t->lbound(1); g <= t->ubound(1); ++g)
      if ((*t)(g) != 0) return false;
  return true;
}

class CheckCases : public testing_support::ModuleReset {
 protected:
  // Every cluster built through the fixture gets its filler first, so each allele and homozygote
  // type is observed before oracle::build runs.
  void build(oracle::Cluster& c) {
    add_filler(c);
    const oracle::Built b = oracle::build(c);
    ASSERT_TRUE(b.ok) << b.error;
  }
};

TEST_F(CheckCases, LocusSort) {
  struct Row {
    const char* what;
    std::vector<G> members;
    int ok;
    std::vector<int> counts;  // stored rows: homozygotes first (with nhom of them), then hets
    int nhom;
  };
  // Worked verdicts on a four-allele locus. 1/2, 1/3 and 1/4 need allele 1 from one parent and 2,
  // 3 and 4 from the other, which holds only two. 1/1 with 2/2 forces both parents to be 1/2,
  // which leaves no 3 for 2/3. In the last row the 3/3 homozygote is stored first, then 1/2 with
  // count 2 and 1/3 with count 1.
  const Row rows[] = {
      {"three homozygotes", {{1, 1}, {2, 2}, {3, 3}}, 0, {}, 0},
      {"four alleles in two pairs", {{1, 2}, {3, 4}, {1, 3}, {2, 4}}, 1, {1, 1, 1, 1}, 0},
      {"one allele in three heterozygotes", {{1, 2}, {1, 3}, {1, 4}}, 0, {}, 0},
      {"three alleles, one homozygote", {{1, 1}, {2, 3}, {1, 2}}, 1, {1, 1, 1}, 1},
      {"three alleles, two homozygotes", {{1, 1}, {2, 3}, {1, 2}, {2, 2}}, 0, {}, 0},
      {"counts of repeated genotypes", {{1, 2}, {3, 3}, {1, 2}, {1, 3}}, 1, {1, 2, 1}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.loci = {locus(4)};
    c.fathers.resize(1);
    c.mothers.resize(1);
    family(c, 1, 1, row.members);
    build(c);
    int4 ok = -1;
    // A second argument of 0 runs the checks. LocusSortSkipTouchesNothing shows that 1 reports ok
    // 1 and writes nothing.
    locussort(ok, 0);
    EXPECT_EQ(ok, row.ok);
    EXPECT_TRUE(indexgtype_clear());
    if (row.ok != 1) continue;
    const Likelihoodvar& lv = likelihoodvar;
    const int4 pos = variables.locus3loc(1);
    // Slot 0 of the first index holds the number of stored genotype rows. For row i, the second
    // index picks the genotype code (1) or its count (2).
    ASSERT_EQ(lv.fsfamilygtype(0, 1, 1, pos), static_cast<int2>(row.counts.size()));
    for (size_t i = 0; i < row.counts.size(); ++i) {
      const int4 g = lv.fsfamilygtype(static_cast<int4>(i + 1), 1, 1, pos);
      // Homozygote codes are expected to be at most maxobsnumallele and heterozygote codes above
      // it, with the first nhom rows homozygous.
      EXPECT_EQ(g <= variables.maxobsnumallele, static_cast<int>(i) < row.nhom) << i;
      EXPECT_EQ(lv.fsfamilygtype(static_cast<int4>(i + 1), 2, 1, pos), row.counts[i]) << i;
    }
  }
}

TEST_F(CheckCases, LocusSortSkipTouchesNothing) {
  testing_support::TempWorkDir dir{"check_cases"};
  oracle::Cluster c;
  c.loci = {locus(4)};
  c.fathers.resize(1);
  c.mothers.resize(1);
  family(c, 1, 1, {{1, 1}, {2, 2}, {3, 3}});
  build(c);
  // Sentinel in the row-count slot at locus position 1. It must survive the skip call unchanged.
  likelihoodvar.fsfamilygtype(0, 1, 1, 1) = 77;
  int4 ok = -1;
  locussort(ok, 1);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(likelihoodvar.fsfamilygtype(0, 1, 1, 1), 77);
}

// A selfed parent x/y gives no third allele (the bound applies with three or more loci of
// more than two alleles).
TEST_F(CheckCases, LocusSortSelfedFamilyWithThreeAlleles) {
  testing_support::TempWorkDir dir{"check_cases"};
  oracle::Cluster c;
  c.numsex = 1;
  c.allowinbreeding = true;
  // One four-allele and two three-allele loci, meeting the bound's condition of three loci with
  // more than two alleles. At locus 1 the members show alleles 1, 2 and 3, one more than a selfed
  // x/y parent can give.
  c.loci = {locus(4), locus(3), locus(3)};
  c.fathers.resize(1);
  c.mothers.resize(1);
  c.same = {{1, 1}};
  oracle::Family f{1, 1, {}};
  const std::vector<std::vector<G>> members = {
      {{1, 2}, {1, 1}, {1, 1}}, {{1, 3}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}}};
  for (const auto& m : members) {
    c.offspring.push_back(m);
    c.offploid.push_back(2);
    f.members.push_back(static_cast<int>(c.offspring.size()));
  }
  c.families = {f};
  build(c);
  int4 ok = -1;
  locussort(ok, 0);
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(indexgtype_clear());
}

// A haploid father gives all his daughters one allele: 1/1 and 2/2 daughters are impossible.
TEST_F(CheckCases, LocusSortHaplodiploidTwoAlleleDaughters) {
  for (bool both : {true, false}) {
    SCOPED_TRACE(both);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.haplodiploid = true;
    c.loci = {locus(2)};
    c.fathers.resize(1);
    c.mothers.resize(1);
    // 1/1 and 2/2 daughters would need the haploid father to give both 1 and 2. With 1/1, 1/2 and
    // 1/1 instead, father 1 and mother 1/2 fit.
    family(c, 1, 1, {{1, 1}, {1, 2}, both ? G{2, 2} : G{1, 1}});
    build(c);
    int4 ok = -1;
    locussort(ok, 0);
    EXPECT_EQ(ok, both ? 0 : 1);
  }
}

// Each individual also carries a second dominant locus showing the band. The tested phenotypes sit
// at locus 1, where two null parents cannot have a band offspring unless that locus has errors.
TEST_F(CheckCases, GenotypeCheckPDom) {
  struct Row {
    const char* what;
    G father, mother;  // phenotypes: {1, 0} band, {2, 0} none, {0, 0} unsampled
    std::vector<G> offspring;
    double droprate;
    int ok;
  };
  const Row rows[] = {
      {"both recessive, offspring recessive", {2, 0}, {2, 0}, {{2, 0}, {2, 0}, {2, 0}}, 0.0, 1},
      {"both recessive, one offspring dominant", {2, 0}, {2, 0}, {{2, 0}, {1, 0}, {2, 0}}, 0.0, 0},
      {"one parent dominant", {1, 0}, {2, 0}, {{2, 0}, {1, 0}, {1, 0}}, 0.0, 1},
      {"only the father known", {2, 0}, {0, 0}, {{2, 0}, {1, 0}, {1, 0}}, 0.0, 1},
      {"a locus with errors", {2, 0}, {2, 0}, {{2, 0}, {1, 0}, {2, 0}}, 0.05, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.loci = {locus(2, true, row.droprate), locus(2, true)};
    c.fathers.resize(1);
    c.mothers.resize(1);
    c.fathers[0] = {1, true, {row.father, {1, 0}}};
    // The mother is left at her default, unsampled, when the row gives {0, 0}.
    if (row.mother[0] != 0) c.mothers[0] = {1, true, {row.mother, {1, 0}}};
    oracle::Family f{1, 1, {}};
    for (const G& g : row.offspring) {
      c.offspring.push_back({g, {1, 0}});
      c.offploid.push_back(2);
      f.members.push_back(static_cast<int>(c.offspring.size()));
    }
    c.families = {f};
    build(c);
    int4 ok = -1;
    genotypecheckpdom(ok);
    EXPECT_EQ(ok, row.ok);
  }
}

// A father with families by two mothers: all his offspring must come from one genotype.
TEST_F(CheckCases, GenotypeCheck) {
  struct Row {
    const char* what;
    int mothers;
    std::vector<G> first, second;  // offspring of the father with mother 1 and mother 2
    G candidate;                   // the father's typed candidate genotype, {0, 0} unsampled
    int ok;
  };
  // Worked verdicts: 1/1, 2/2 and 3/3 need a father carrying three alleles. A father must share an
  // allele with each of 1/2, 3/4 and 5/6, three disjoint pairs, so that row fails. Father 1/2
  // shares with 1/2, 1/3 and 2/4, so that row passes.
  const Row rows[] = {
      {"one mother: untested", 1, {{1, 1}, {2, 2}, {3, 3}}, {}, {0, 0}, 1},
      {"one offspring by each mother", 2, {{1, 1}}, {{3, 3}}, {0, 0}, 1},
      {"three homozygotes", 2, {{1, 1}, {2, 2}}, {{3, 3}}, {0, 0}, 0},
      {"a/b, c/d, e/f", 2, {{1, 2}, {3, 4}}, {{5, 6}}, {0, 0}, 0},
      {"a/b, a/c, b/d", 2, {{1, 2}, {1, 3}}, {{2, 4}}, {0, 0}, 1},
      {"typed candidate: left to the candidate check", 2, {{1, 1}, {2, 2}}, {{3, 3}}, {1, 2}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.loci = {locus(6)};
    c.fathers.resize(1);
    c.mothers.resize(static_cast<size_t>(row.mothers));
    if (row.candidate[0] != 0) c.fathers[0] = {1, false, {row.candidate}};
    family(c, 1, 1, row.first);
    if (row.mothers == 2) family(c, 1, 2, row.second);
    build(c);
    int4 ok = -1;
    // The bound passed is the smaller of 2 × maxobsnumallele − 3 and the cluster's numchild. At a
    // maxobsnumallele of 6 the first term is 9.
    genotypecheck(ok, std::min(2 * variables.maxobsnumallele - 3, thread_cluster->numchild));
    EXPECT_EQ(ok, row.ok);
    EXPECT_TRUE(indexgtype_clear());
    if (row.candidate[0] != 0) {
      // With a typed candidate 1/2, genotypecheck passes the family. genotypecheckp then rejects
      // it, because the 3/3 offspring by mother 2 needs allele 3 from the father.
      genotypecheckp(ok, 0);
      EXPECT_EQ(ok, 0);  // 1/2 cannot father 3/3
      EXPECT_TRUE(indexgtype_clear());
    }
  }
}

TEST_F(CheckCases, GenotypeCheckP) {
  struct Row {
    const char* what;
    bool haplodiploid;
    int nallele;
    G father, mother;  // candidate genotypes, {0, 0} unsampled
    bool father_known_from_input;
    std::vector<G> offspring;
    int ploidy;
    int ok;
  };
  // A 1/2 candidate with an unsampled mother can give 1/1 and 2/2. A 1/1 candidate cannot give the
  // 2/2 offspring's second allele. Parents a/b x c/d give a/c but never a/b.
  const Row rows[] = {
      {"known from the input: not tested", false, 4, {1, 1}, {0, 0}, true, {{2, 2}}, 2, 1},
      {"assigned candidate contradicted", false, 4, {1, 1}, {0, 0}, false, {{2, 2}}, 2, 0},
      {"two-allele heterozygous candidate",
       false,
       2,
       {1, 2},
       {0, 0},
       false,
       {{1, 1}, {2, 2}},
       2,
       1},
      {"two-allele 1/1 candidate, 2/2 offspring",
       false,
       2,
       {1, 1},
       {0, 0},
       false,
       {{1, 2}, {2, 2}},
       2,
       0},
      {"a/b x c/d, offspring a/c", false, 4, {1, 2}, {3, 4}, false, {{1, 3}}, 2, 1},
      {"a/b x c/d, offspring a/b", false, 4, {1, 2}, {3, 4}, false, {{1, 2}}, 2, 0},
      {"haploid son with a mother's allele", true, 4, {4, 0}, {1, 2}, false, {{2, 0}}, 1, 1},
      {"haploid son without a mother's allele", true, 4, {4, 0}, {1, 2}, false, {{3, 0}}, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.haplodiploid = row.haplodiploid;
    c.loci = {locus(row.nallele)};
    c.fathers.resize(1);
    c.mothers.resize(1);
    // The second field marks a father known from the input, whose candidate is not tested, per the
    // first row.
    if (row.father[0] != 0) c.fathers[0] = {1, row.father_known_from_input, {row.father}};
    if (row.mother[0] != 0) c.mothers[0] = {1, false, {row.mother}};
    family(c, 1, 1, row.offspring, row.ploidy);
    // The 1/4 daughter takes allele 4 from father 4/0 and allele 1 from mother 1/2. She is merged
    // so that sons and daughter form one full-sib family, in which son 2 fits the mother and son 3
    // does not.
    if (row.haplodiploid) family(c, 1, 1, {{1, 4}}, 2);  // a daughter of the same pair
    if (row.haplodiploid) {
      // One full-sib family: merge the daughter into the sons' family.
      c.families[0].members.push_back(c.families[1].members[0]);
      c.families.pop_back();
    }
    build(c);
    int4 ok = -1;
    genotypecheckp(ok, 0);
    EXPECT_EQ(ok, row.ok);
    EXPECT_TRUE(indexgtype_clear());
  }
}

TEST_F(CheckCases, SelfingCheck) {
  struct Row {
    const char* what;
    std::vector<G> selfed;
    std::vector<G> outcrossed;  // offspring of the same individual with a second mother
    int numsex;
    int ok;
  };
  // With one sex, a selfed x/y gives only x/x, x/y and y/y, so 1/1, 1/2 and 2/2 fit 1/2 and adding
  // 3/3 fails. An outcross must carry 1 or 2 from the selfer, so 3/4 fails and 1/3 passes. With
  // two sexes the same four homozygotes pass.
  const Row rows[] = {
      {"a/a, a/b, b/b", {{1, 1}, {1, 2}, {2, 2}}, {}, 1, 1},
      {"a/a, a/b, b/b, c/c", {{1, 1}, {1, 2}, {2, 2}, {3, 3}}, {}, 1, 0},
      {"outcrossed c/d", {{1, 1}, {1, 2}, {2, 2}}, {{3, 4}}, 1, 0},
      {"outcrossed c/a", {{1, 1}, {1, 2}, {2, 2}}, {{1, 3}}, 1, 1},
      {"two sexes", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}, 2, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset_all_modules();
    testing_support::TempWorkDir dir{"check_cases"};
    oracle::Cluster c;
    c.numsex = row.numsex;
    c.allowinbreeding = row.numsex == 1;
    c.loci = {locus(4)};
    c.fathers.resize(1);
    // A second mother exists only for rows with outcrossed offspring.
    c.mothers.resize(row.outcrossed.empty() ? 1 : 2);
    if (row.numsex == 1) c.same = {{1, 1}};
    family(c, 1, 1, row.selfed);
    if (!row.outcrossed.empty()) family(c, 1, 2, row.outcrossed);
    build(c);
    int4 ok = -1;
    selfingcheck(ok);
    EXPECT_EQ(ok, row.ok);
  }
}

}  // namespace
}  // namespace kinrad
