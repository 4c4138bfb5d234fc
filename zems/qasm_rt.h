// Run-time routines of Zemscript code and their compile-time forms.
//
// Machine-stack routines (cdecl, doubles, result in st(0)) compute folded
// built-ins at compile time; the noise family is called by generated code
// through register-preserving stubs (qasm_rt.S). The x87-stack routines take
// their arguments on the x87 stack (first on top), leave the result there,
// and change only ECX and EDX; they exist only in the i386 build.
#pragma once
#include <cstdint>

extern "C" {
double zems_rt_unit(double x);
double zems_rt_unit2(double a, double b);   // the script's unit(p,q) arrives as (q,p)
double zems_rt_sgn(double x);
double zems_rt_sgn2(double a, double b);    // likewise
double zems_rt_int(double x);
double zems_rt_near(double x);
double zems_rt_min(double a, double b);
double zems_rt_max(double a, double b);
double zems_rt_atan2(double x, double y);   // the script's atan2(y,x) arrives as (x,y)
double zems_rt_fmodi(double a, double b);
double zems_rt_logb(double x, double b);
double zems_rt_log2(double x);
double zems_rt_pow_c(double a, double b);
double zems_rt_log(double x);
double zems_rt_rgb(double r, double g, double b);
double zems_rt_fact(double x);

// Noise: fixed-point (fastnoise on) and floating-point families.
double zems_rt_noise_fixed(double x);
double zems_rt_noise2_fixed(double x, double y);
double zems_rt_noise3_fixed(double x, double y, double z);
double zems_rt_noise_float(double x);
double zems_rt_noise2_float(double x, double y);
double zems_rt_noise3_float(double x, double y, double z);

#if defined(__i386__)
// Called by generated code (qasm_rt.S).
void zems_rt_exp(void);
void zems_rt_pow(void);
void zems_rt_fact_fpu(void);
void zems_rt_rgb_fpu(void);
void zems_rt_rnd(void);
void zems_rt_nrnd(void);
// Register-preserving stubs over the noise family and srand's table set-up.
void zems_rt_noise1_fixed_stub(void);
void zems_rt_noise2_fixed_stub(void);
void zems_rt_noise3_fixed_stub(void);
void zems_rt_noise1_float_stub(void);
void zems_rt_noise2_float_stub(void);
void zems_rt_noise3_float_stub(void);
void zems_rt_noise_init_stub(void);
#endif

// ln 2 as an 80-bit value at address.
void zems_rt_store_ln2(void *address);
}
