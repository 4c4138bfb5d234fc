/* Run-time routines that compiled Zemscript code calls.
 *
 * x87-stack routines (exp, pow, fact, rgb): the arguments on the x87 stack,
 * the first on top; the result replaces them in ST(0); they change ECX and
 * EDX only and rely on the x87 unit rounding down (script mode). rnd and nrnd
 * take the RND record's offset from ESI in ECX. The stubs over the C++
 * routines (noise, fact, srand's table set-up) keep every XMM register,
 * since generated code holds values there across built-in calls.
 * Routines keep their temporaries above ESP (they push them); nothing lives
 * below ESP, where a signal frame may land.
 */
	.text

/* x87 forms GNU as spells the other way round, written as bytes. */
#define FSUBP_ST1	.byte 0xDE, 0xE9	/* st1 = st1 - st0, pop */
#define FDIVRP_ST1	.byte 0xDE, 0xF1	/* st1 = st0 / st1, pop */
#define FSUB_ST1_ST0	.byte 0xDC, 0xE9	/* st1 = st1 - st0 */
#define FDIVP_ST1	.byte 0xDE, 0xF9	/* st1 = st1 / st0, pop */

/* ---- 2^y, exp and pow ---------------------------------------------------- */

/* 2^ST(0) into ST(0). Powers of 1024 and more are +inf and of -1100 and
 * less 0, as the C library gives them: in the script's rounding (down) an
 * overflowing fscale would give the largest finite number instead. */
	.balign	16
.Lexp2:
	pushl	$1024
	fildl	(%esp)			/* 1024 y */
	fcomip	%st(1), %st		/* y */
	jp	1f			/* NaN: computed as it is */
	jbe	.Lexp2_inf		/* y >= 1024 */
	movl	$-1100, (%esp)
	fildl	(%esp)
	fcomip	%st(1), %st
	jb	1f			/* y > -1100 */
	fstp	%st(0)
	fldz
	addl	$4, %esp
	ret
.Lexp2_inf:
	fstp	%st(0)
	fld1
	fldz
	FDIVP_ST1			/* 1/0 */
	addl	$4, %esp
	ret
1:	addl	$4, %esp
	fld	%st(0)			/* y y */
	frndint				/* n y (rounded down) */
	FSUB_ST1_ST0			/* n f */
	fxch				/* f n */
	f2xm1
	fld1
	faddp				/* 2^f n */
	fscale
	fstp	%st(1)
	ret

/* void zems_rt_exp(void): e^x. */
	.globl	zems_rt_exp
	.type	zems_rt_exp, @function
	.balign	16
zems_rt_exp:
	fldl2e
	fmulp
	jmp	.Lexp2
	.size	zems_rt_exp, .-zems_rt_exp

/* void zems_rt_pow(void): a^b with a on top, b below: a > 0: 2^(b log2 a);
 * a = 0: 0; a < 0: |a|^b, negated when floor(b) is odd. */
	.globl	zems_rt_pow
	.type	zems_rt_pow, @function
	.balign	16
zems_rt_pow:
	fldz
	fcomip	%st(1), %st		/* 0 against a */
	jp	.Lpow_positive		/* NaN: through the logarithm (NaN) */
	jb	.Lpow_positive
	jz	.Lpow_zero
	/* a < 0 */
	fabs				/* |a| b */
	fld	%st(1)
	frndint				/* fb |a| b */
	fld	%st(0)
	fld1
	fchs
	fxch				/* fb -1 fb |a| b */
	fscale
	fstp	%st(1)			/* fb/2 fb |a| b */
	frndint
	fadd	%st(0), %st		/* 2*floor(fb/2) fb |a| b */
	fcomip	%st(1), %st		/* fb |a| b */
	fstp	%st(0)			/* |a| b */
	jz	.Lpow_positive		/* even */
	call	.Lpow_positive
	fchs
	ret
.Lpow_zero:
	fstp	%st(0)
	fstp	%st(0)
	fldz
	ret
.Lpow_positive:
	fyl2x				/* b log2 a */
	jmp	.Lexp2
	.size	zems_rt_pow, .-zems_rt_pow

/* ---- rnd and nrnd -------------------------------------------------------- */

/* state = (state*0x687FA + 0x4D3D86) >> 1; ST(0) = state * 2^-31. */
.macro RND_STEP
	movl	8(%esi,%ecx), %edx
	imull	$0x687FA, %edx, %edx
	addl	$0x4D3D86, %edx
	shrl	$1, %edx
	movl	%edx, 8(%esi,%ecx)
	fildl	8(%esi,%ecx)
	pushl	$0x30000000		/* 2^-31 as a float */
	fmuls	(%esp)
	addl	$4, %esp
.endm

	.globl	zems_rt_rnd
	.type	zems_rt_rnd, @function
	.balign	16
zems_rt_rnd:
	RND_STEP
	ret
	.size	zems_rt_rnd, .-zems_rt_rnd

/* Normal deviates in pairs: v*k now, the cached u*k at the next call. */
	.globl	zems_rt_nrnd
	.type	zems_rt_nrnd, @function
	.balign	16
zems_rt_nrnd:
	xorb	$1, 12(%esi,%ecx)
	jz	.Lnrnd_cached
.Lnrnd_again:
	RND_STEP
	fadd	%st(0), %st
	fld1
	FSUBP_ST1			/* u = 2r - 1 */
	RND_STEP
	fadd	%st(0), %st
	fld1
	FSUBP_ST1			/* v u */
	fld	%st(1)
	fmul	%st(0), %st
	fld	%st(1)
	fmul	%st(0), %st
	faddp				/* s v u */
	fld1
	fcomip	%st(1), %st
	jbe	.Lnrnd_reject		/* s >= 1 */
	fldz
	fcomip	%st(1), %st
	jz	.Lnrnd_reject		/* s = 0 */
	fld	%st(0)			/* s s v u */
	fldln2
	fxch
	fyl2x				/* ln s, s, v, u */
	fadd	%st(0), %st
	fchs				/* -2 ln s, s, v, u */
	FDIVRP_ST1			/* -2 ln s / s, v, u */
	fsqrt				/* k v u */
	fld	%st(0)
	fmul	%st(3), %st		/* u*k k v u */
	fstpl	(%esi,%ecx)		/* cached */
	fmulp				/* v*k u */
	fstp	%st(1)
	ret
.Lnrnd_reject:
	fstp	%st(0)
	fstp	%st(0)
	fstp	%st(0)
	jmp	.Lnrnd_again
.Lnrnd_cached:
	fldl	(%esi,%ecx)
	ret
	.size	zems_rt_nrnd, .-zems_rt_nrnd

/* ---- rgb ----------------------------------------------------------------- */

/* Each channel rounded down and clamped to 0..255: r<<16 | g<<8 | b. */
.macro CLAMP reg
	cmpl	$0, \reg
	jge	1f
	xorl	\reg, \reg
1:	cmpl	$255, \reg
	jle	2f
	movl	$255, \reg
2:
.endm

/* ST(0) above 255 becomes 255 and NaN 0 before the conversion, which would
 * give the "integer indefinite" (read as negative, so 0) from 2^31 on; slot
 * is the 4 bytes the value is converted into next. */
.macro SATURATE slot
	movl	$255, \slot
	fildl	\slot			/* 255 x */
	fcomi	%st(1), %st
	jp	8f			/* NaN */
	jae	7f			/* x <= 255 */
	fstp	%st(1)			/* 255 */
	jmp	9f
8:	fstp	%st(0)
	fstp	%st(0)
	fldz
	jmp	9f
7:	fstp	%st(0)			/* x */
9:
.endm

	.globl	zems_rt_rgb_fpu
	.type	zems_rt_rgb_fpu, @function
	.balign	16
zems_rt_rgb_fpu:
	subl	$12, %esp
	SATURATE (%esp)
	fistpl	(%esp)
	SATURATE 4(%esp)
	fistpl	4(%esp)
	SATURATE 8(%esp)
	fistpl	8(%esp)
	movl	(%esp), %ecx
	CLAMP	%ecx
	shll	$16, %ecx
	movl	4(%esp), %edx
	CLAMP	%edx
	shll	$8, %edx
	orl	%edx, %ecx
	movl	8(%esp), %edx
	CLAMP	%edx
	orl	%edx, %ecx
	movl	%ecx, (%esp)
	fildl	(%esp)
	addl	$12, %esp
	ret
	.size	zems_rt_rgb_fpu, .-zems_rt_rgb_fpu

/* ---- stubs over the C++ routines -------------------------------------- */

.macro SAVE_XMM at
	movdqu	%xmm0, \at+0(%esp)
	movdqu	%xmm1, \at+16(%esp)
	movdqu	%xmm2, \at+32(%esp)
	movdqu	%xmm3, \at+48(%esp)
	movdqu	%xmm4, \at+64(%esp)
	movdqu	%xmm5, \at+80(%esp)
	movdqu	%xmm6, \at+96(%esp)
	movdqu	%xmm7, \at+112(%esp)
.endm
.macro LOAD_XMM at
	movdqu	\at+0(%esp), %xmm0
	movdqu	\at+16(%esp), %xmm1
	movdqu	\at+32(%esp), %xmm2
	movdqu	\at+48(%esp), %xmm3
	movdqu	\at+64(%esp), %xmm4
	movdqu	\at+80(%esp), %xmm5
	movdqu	\at+96(%esp), %xmm6
	movdqu	\at+112(%esp), %xmm7
.endm

/* A stub with n doubles on the machine stack: the callee gets a copy on an
 * aligned stack, the XMM registers are kept around it. */
.macro NOISE_STUB name, target, n
	.globl	\name
	.type	\name, @function
	.balign	16
\name:
	pushl	%ebp
	movl	%esp, %ebp
	andl	$-16, %esp
	subl	$160, %esp
	SAVE_XMM 32
	movsd	8(%ebp), %xmm0
	movsd	%xmm0, (%esp)
	.if \n > 1
	movsd	16(%ebp), %xmm0
	movsd	%xmm0, 8(%esp)
	.endif
	.if \n > 2
	movsd	24(%ebp), %xmm0
	movsd	%xmm0, 16(%esp)
	.endif
	call	\target
	LOAD_XMM 32
	movl	%ebp, %esp
	popl	%ebp
	ret
	.size	\name, .-\name
.endm

NOISE_STUB zems_rt_noise1_fixed_stub, zems_rt_noise_fixed, 1
NOISE_STUB zems_rt_noise2_fixed_stub, zems_rt_noise2_fixed, 2
NOISE_STUB zems_rt_noise3_fixed_stub, zems_rt_noise3_fixed, 3
NOISE_STUB zems_rt_noise1_float_stub, zems_rt_noise_float, 1
NOISE_STUB zems_rt_noise2_float_stub, zems_rt_noise2_float, 2
NOISE_STUB zems_rt_noise3_float_stub, zems_rt_noise3_float, 3

/* srand's table set-up: the seed as a 32-bit integer on the machine stack. */
	.globl	zems_rt_noise_init_stub
	.type	zems_rt_noise_init_stub, @function
	.balign	16
zems_rt_noise_init_stub:
	pushl	%ebp
	movl	%esp, %ebp
	andl	$-16, %esp
	subl	$160, %esp
	SAVE_XMM 32
	movl	8(%ebp), %eax
	movl	%eax, (%esp)
	call	zems_rt_noise_init_c
	LOAD_XMM 32
	movl	%ebp, %esp
	popl	%ebp
	ret
	.size	zems_rt_noise_init_stub, .-zems_rt_noise_init_stub

/* fact with its argument on the x87 stack; EAX is kept as well. */
	.globl	zems_rt_fact_fpu
	.type	zems_rt_fact_fpu, @function
	.balign	16
zems_rt_fact_fpu:
	pushl	%ebp
	movl	%esp, %ebp
	pushl	%eax
	andl	$-16, %esp
	subl	$160, %esp
	SAVE_XMM 32
	fstpl	(%esp)
	call	zems_rt_fact
	LOAD_XMM 32
	movl	-4(%ebp), %eax
	movl	%ebp, %esp
	popl	%ebp
	ret
	.size	zems_rt_fact_fpu, .-zems_rt_fact_fpu

	.section .note.GNU-stack,"",@progbits
