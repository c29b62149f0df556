/*
 * Unsigned integers of any size, with the multiplication, remainder and modular power that
 * public-key arithmetic needs. A value is a vector of 32-bit words, lowest first, without zero
 * words at the top; zero is the empty vector. Comparison relies on that form, so operations that
 * can leave high zero words normalise their result. Products and remainders are computed on 64-bit
 * limbs with 128-bit intermediates and then converted back.
 */
#include "cfp/crypto/BigInteger.h"

#include <algorithm>
#include <cstdio>

namespace QOR_CFP {
namespace {

using u128 = unsigned __int128;

// The arithmetic runs on 64-bit limbs (pairs of words).
using Limbs = std::vector<uint64_t>;

// An odd number of words leaves the upper half of the last limb zero: three words become two
// limbs.
Limbs ToLimbs(const std::vector<uint32_t>& words) {
  Limbs limbs((words.size() + 1) / 2, 0);
  for (size_t i = 0; i < words.size(); ++i)
    limbs[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  return limbs;
}

// Always gives two words per limb, so the top word may be zero and the callers normalise
// afterwards.
std::vector<uint32_t> ToWords(const uint64_t* limbs, size_t count) {
  std::vector<uint32_t> words(2 * count);
  for (size_t i = 0; i < count; ++i) {
    words[2 * i] = static_cast<uint32_t>(limbs[i]);
    words[2 * i + 1] = static_cast<uint32_t>(limbs[i] >> 32);
  }
  return words;
}

size_t Significant(const uint64_t* limbs, size_t count) {
  while (count > 0 && limbs[count - 1] == 0) --count;
  return count;
}

// out (na + nb limbs) = a * b.
void MultiplyLimbs(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* out) {
  // The rows below add into out, so it must start at zero. It must not overlap a or b, which are
  // still being read.
  std::fill(out, out + na + nb, 0);
  for (size_t i = 0; i < na; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a[i];
    for (size_t j = 0; j < nb; ++j) {
      // Cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
      u128 t = static_cast<u128>(ai) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    out[i + nb] = carry;
  }
}

// u (nu limbs) mod v (nv limbs, top limb non-zero, nv <= nu) into r (nv
// limbs). Long division with 64-bit digits (Knuth's algorithm D).
void RemainderLimbs(const uint64_t* u, size_t nu, const uint64_t* v, size_t nv, uint64_t* r) {
  // The general method looks at the divisor's two top limbs, so a single limb is handled apart.
  // The running remainder stays below v[0], which is why it still fits after the shift by 64.
  if (nv == 1) {
    u128 rem = 0;
    for (size_t i = nu; i-- > 0;) rem = ((rem << 64) | u[i]) % v[0];
    r[0] = static_cast<uint64_t>(rem);
    return;
  }
  // Shifting both numbers until the divisor's top bit is set keeps the quotient estimates close.
  // The top limb must not be zero, as the bit count is undefined for it. A shift of 0 is tested
  // separately below, because shifting a limb by 64 is undefined too.
  const int shift = __builtin_clzll(v[nv - 1]);
  Limbs vn(nv), un(nu + 1);
  for (size_t i = nv - 1; i > 0; --i)
    vn[i] = (v[i] << shift) | (shift ? v[i - 1] >> (64 - shift) : 0);
  vn[0] = v[0] << shift;
  un[nu] = shift ? u[nu - 1] >> (64 - shift) : 0;
  for (size_t i = nu - 1; i > 0; --i)
    un[i] = (u[i] << shift) | (shift ? u[i - 1] >> (64 - shift) : 0);
  un[0] = u[0] << shift;

  const uint64_t top = vn[nv - 1], next = vn[nv - 2];
  // Each step cancels one quotient digit, highest first. The digits are not kept; what remains in
  // the low nv limbs of un is the shifted remainder.
  for (size_t j = nu - nv + 1; j-- > 0;) {
    u128 numerator = (static_cast<u128>(un[j + nv]) << 64) | un[j + nv - 1];
    u128 qhat = numerator / top;
    u128 rhat = numerator % top;
    // Uses the next limb to lower an estimate that is too high. Once rhat outgrows 64 bits the
    // comparison can no longer hold, so the loop stops. After this the estimate is at most one too
    // large.
    while ((qhat >> 64) != 0 ||
           qhat * next > ((rhat << 64) | un[j + nv - 2])) {
      --qhat;
      rhat += top;
      if ((rhat >> 64) != 0) break;
    }
    // un[j .. j+nv] -= qhat * vn
    const uint64_t q = static_cast<uint64_t>(qhat);
    uint64_t mulCarry = 0, borrow = 0;
    for (size_t i = 0; i < nv; ++i) {
      u128 p = static_cast<u128>(q) * vn[i] + mulCarry;
      mulCarry = static_cast<uint64_t>(p >> 64);
      uint64_t low = static_cast<uint64_t>(p);
      uint64_t cur = un[i + j];
      uint64_t diff = cur - low - borrow;
      borrow = (cur < low || (cur == low && borrow)) ? 1 : 0;
      un[i + j] = diff;
    }
    uint64_t cur = un[j + nv];
    uint64_t diff = cur - mulCarry - borrow;
    bool negative = cur < mulCarry || (cur == mulCarry && borrow);
    un[j + nv] = diff;
    if (negative) {
      // qhat was one too large: add the divisor back.
      uint64_t carry = 0;
      for (size_t i = 0; i < nv; ++i) {
        u128 s = static_cast<u128>(un[i + j]) + vn[i] + carry;
        un[i + j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
      }
      // The carry cancels the borrow that made the top limb wrap.
      un[j + nv] += carry;
    }
  }
  // Undoes the initial shift; un[i + 1] exists for the last limb too, since un is longer than the
  // divisor.
  for (size_t i = 0; i < nv; ++i)
    r[i] = (un[i] >> shift) | (shift ? un[i + 1] << (64 - shift) : 0);
}

}  // namespace

// Takes big-endian bytes, so the last four become words_[0]: 00 00 00 01 00 00 00 02 gives the
// words {2, 1}. A length of 0 gives zero.
BigInteger::BigInteger(const uint8_t* bytes, size_t length) {
  if (length % 4 != 0) throw CryptoFailure("BigInteger() input array length not DWORD aligned");
  words_.resize(length / 4);
  for (size_t i = 0; i < words_.size(); ++i) {
    const uint8_t* p = bytes + length - 4 * (i + 1);
    words_[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  Normalise();
}

BigInteger::BigInteger(uint32_t value) : words_{value} { Normalise(); }

void BigInteger::Normalise() {
  while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

// Big-endian, without leading zero words, so the result can be shorter than the bytes the number
// was built from: eight bytes holding 5 come back as 00 00 00 05. Zero gives an empty vector, and
// callers needing a fixed width must pad.
std::vector<uint8_t> BigInteger::ToBytes() const {
  std::vector<uint8_t> bytes(4 * words_.size());
  for (size_t i = 0; i < words_.size(); ++i) {
    uint32_t w = words_[words_.size() - 1 - i];
    bytes[4 * i] = static_cast<uint8_t>(w >> 24);
    bytes[4 * i + 1] = static_cast<uint8_t>(w >> 16);
    bytes[4 * i + 2] = static_cast<uint8_t>(w >> 8);
    bytes[4 * i + 3] = static_cast<uint8_t>(w);
  }
  return bytes;
}

std::string BigInteger::ToHexText() const {
  std::string text = "0x";
  char word[16];
  for (size_t i = words_.size(); i-- > 0;) {
    std::snprintf(word, sizeof word, "%08x ", words_[i]);
    text += word;
  }
  return text;
}

bool BigInteger::IsAtLeast(const BigInteger& other) const {
  // More words means a larger number only because neither side has zero words at the top.
  if (words_.size() != other.words_.size()) return words_.size() > other.words_.size();
  for (size_t i = words_.size(); i-- > 0;)
    if (words_[i] != other.words_[i]) return words_[i] > other.words_[i];
  return true;
}

void BigInteger::Subtract(const BigInteger& other) {
  if (!IsAtLeast(other)) throw CryptoFailure("operator -= generating a negative number");
  uint64_t borrow = 0;
  for (size_t i = 0; i < words_.size(); ++i) {
    // The sum is 64 bits wide, so a word of 0xFFFFFFFF plus a borrow does not wrap to 0. For {0,
    // 1} minus {1} the low word borrows and becomes 0xFFFFFFFF, and the high word drops to 0 and
    // is removed.
    uint64_t sub = (i < other.words_.size() ? other.words_[i] : 0) + borrow;
    borrow = words_[i] < sub ? 1 : 0;
    words_[i] = static_cast<uint32_t>(words_[i] - sub);
  }
  Normalise();
}

void BigInteger::ShiftRight(unsigned bits) {
  if (bits > 32) throw CryptoFailure("Shifting over BITS_IN_A_BLOCK (32 bits) not implemented.");
  if (bits == 0 || words_.empty()) return;
  // Shifting a 32-bit word by 32 is undefined, so a whole-word shift just removes the lowest word.
  // A shift of 0 returned earlier because 32 - bits would hit the same limit.
  if (bits == 32) {
    words_.erase(words_.begin());
    return;
  }
  for (size_t i = 0; i < words_.size(); ++i) {
    uint32_t high = i + 1 < words_.size() ? words_[i + 1] << (32 - bits) : 0;
    words_[i] = (words_[i] >> bits) | high;
  }
  Normalise();
}

BigInteger BigInteger::Multiply(const BigInteger& a, const BigInteger& b) {
  BigInteger product;
  if (a.IsZero() || b.IsZero()) return product;
  Limbs la = ToLimbs(a.words_), lb = ToLimbs(b.words_);
  Limbs out(la.size() + lb.size());
  MultiplyLimbs(la.data(), la.size(), lb.data(), lb.size(), out.data());
  product.words_ = ToWords(out.data(), out.size());
  product.Normalise();
  return product;
}

// A zero modulus gives zero instead of an exception. The early return for a smaller value also
// ensures that the dividend has at least as many limbs as the divisor, which RemainderLimbs
// requires.
BigInteger BigInteger::Mod(const BigInteger& a, const BigInteger& m) {
  if (m.IsZero()) return BigInteger();
  if (a.IsLess(m)) return a;
  Limbs la = ToLimbs(a.words_), lm = ToLimbs(m.words_);
  size_t nm = Significant(lm.data(), lm.size());
  Limbs r(nm);
  RemainderLimbs(la.data(), la.size(), lm.data(), nm, r.data());
  BigInteger result;
  result.words_ = ToWords(r.data(), r.size());
  result.Normalise();
  return result;
}

void BigInteger::MultiplyBy(const BigInteger& other) { *this = Multiply(*this, other); }

void BigInteger::ModBy(const BigInteger& modulus) { *this = Mod(*this, modulus); }

// Square and multiply from the exponent's highest bit down. For exponent 5, binary 101, the result
// goes from 1 to b, then b^2, then b^4 * b. Leading zero bits merely square 1.
BigInteger BigInteger::ModPow(const BigInteger& base, const BigInteger& exponent,
                              const BigInteger& modulus) {
  BigInteger result(1);
  if (exponent.IsZero()) return result;
  const BigInteger reduced = Mod(base, modulus);
  // Without this return nm would be 0 and the write to r[0] below would hit an empty vector.
  if (modulus.IsZero()) return BigInteger();
  // Limbs throughout, so the loop allocates nothing per step.
  Limbs m = ToLimbs(modulus.words_);
  const size_t nm = Significant(m.data(), m.size());
  Limbs b = ToLimbs(reduced.words_);
  const size_t nb = b.size();
  // Both factors are below the modulus, so each fits in nm limbs and their product in 2 * nm.
  Limbs r(nm, 0), product(2 * nm, 0);
  r[0] = 1;
  size_t nr = nm == 1 && m[0] == 1 ? 0 : 1;  // 1 mod 1 is 0
  if (nr == 0) r[0] = 0;
  // r = r * factor mod m; nr tracks r's significant limbs (0 for zero).
  auto multiplyReduce = [&](const uint64_t* factor, size_t nf) {
    if (nr == 0 || nf == 0) {
      nr = 0;
      return;
    }
    MultiplyLimbs(r.data(), nr, factor, nf, product.data());
    size_t np = Significant(product.data(), nr + nf);
    // A product with fewer limbs than the modulus is already reduced, and RemainderLimbs could not
    // take it. Limbs of r above nr may hold old values, so nr decides what counts.
    if (np >= nm) {
      RemainderLimbs(product.data(), np, m.data(), nm, r.data());
      nr = Significant(r.data(), nm);
    } else {
      std::copy(product.begin(), product.begin() + static_cast<std::ptrdiff_t>(np), r.begin());
      nr = np;
    }
  };
  Limbs square(nm);
  for (size_t w = exponent.words_.size(); w-- > 0;) {
    for (int bit = 31; bit >= 0; --bit) {
      std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(nr), square.begin());
      multiplyReduce(square.data(), nr);
      if ((exponent.words_[w] >> bit) & 1) multiplyReduce(b.data(), nb);
    }
  }
  result.words_ = ToWords(r.data(), nr);
  result.Normalise();
  return result;
}

}  // namespace QOR_CFP
