/* Run-time routines that compiled QUIX code calls with MOV EAX,addr; CALL EAX.
 *
 * Arguments are 8-byte doubles on the stack, removed by the caller; the
 * result is returned in ST(0). Generated code may hold up to four register
 * temporaries on the x87 stack across these calls and does not save ECX or
 * EDX around them (EDX only around NRND), so every routine here changes EAX
 * only and uses at most four x87 registers. POW also uses its own argument
 * slots as scratch memory. Constants are written as immediates into stack
 * memory or read from the code section, so the file needs no text
 * relocations; the shared state is reached GOT-relative through EAX.
 */
	.text

/* EAX = address of the GOT, for name@GOTOFF(%eax). */
.macro GOTBASE
	call	9f
9:	popl	%eax
	addl	$_GLOBAL_OFFSET_TABLE_+(.-9b), %eax
.endm

/* ---- generator state ------------------------------------------------ */
	.data
	.balign	8
	.globl	quix_nrnd_value
	.type	quix_nrnd_value, @object
quix_nrnd_value:
	.double	0.0
	.size	quix_nrnd_value, 8
	.globl	quix_rnd_seed
	.type	quix_rnd_seed, @object
quix_rnd_seed:
	.long	1
	.size	quix_rnd_seed, 4
	.globl	quix_nrnd_cached
	.type	quix_nrnd_cached, @object
quix_nrnd_cached:
	.long	0
	.size	quix_nrnd_cached, 4

	.text
/* void quix_rnd_seed_set(int32_t seed): stores the seed, drops the cached
 * normal deviate. */
	.globl	quix_rnd_seed_set
	.type	quix_rnd_seed_set, @function
	.balign	16
quix_rnd_seed_set:
	GOTBASE
	pushl	4(%esp)
	popl	quix_rnd_seed@GOTOFF(%eax)
	movl	$0, quix_nrnd_cached@GOTOFF(%eax)
	ret
	.size	quix_rnd_seed_set, .-quix_rnd_seed_set

/* uint32_t quix_rt_rnd_step(void): seed = (seed*0x687FA + 0x4D3D86) >> 1,
 * returned in EAX. */
	.globl	quix_rt_rnd_step
	.type	quix_rt_rnd_step, @function
	.balign	16
quix_rt_rnd_step:
.Lrnd_step:
	GOTBASE
	pushl	%eax
	movl	quix_rnd_seed@GOTOFF(%eax), %eax
	imull	$0x687FA, %eax, %eax
	addl	$0x4D3D86, %eax
	shrl	$1, %eax
	xchgl	%eax, (%esp)
	popl	quix_rnd_seed@GOTOFF(%eax)
	movl	quix_rnd_seed@GOTOFF(%eax), %eax
	ret
	.size	quix_rt_rnd_step, .-quix_rt_rnd_step

/* double quix_rt_nrnd(void): normal deviate by the polar method; the second
 * deviate of each pair is cached for the next call. */
	.globl	quix_rt_nrnd
	.type	quix_rt_nrnd, @function
	.balign	16
quix_rt_nrnd:
	GOTBASE
	cmpl	$0, quix_nrnd_cached@GOTOFF(%eax)
	je	1f
	movl	$0, quix_nrnd_cached@GOTOFF(%eax)
	fldl	quix_nrnd_value@GOTOFF(%eax)
	ret
1:	subl	$4, %esp			/* one scratch slot */
2:	call	.Lrnd_step			/* u = (step - 2^30) * 2^-30 */
	subl	$0x40000000, %eax
	movl	%eax, (%esp)
	fildl	(%esp)
	movl	$0x30000000, (%esp)		/* 2^-31 as a float */
	fmuls	(%esp)
	fadd	%st(0), %st			/* times 2^-31 + 2^-31 */
	GOTBASE
	fstpl	quix_nrnd_value@GOTOFF(%eax)	/* u is held as a double */
	call	.Lrnd_step			/* v, held in the x87 */
	subl	$0x40000000, %eax
	movl	%eax, (%esp)
	fildl	(%esp)
	movl	$0x30000000, (%esp)
	fmuls	(%esp)
	fadd	%st(0), %st			/* [v] */
	fld	%st(0)
	fmul	%st(0), %st			/* [vv, v] */
	GOTBASE
	fldl	quix_nrnd_value@GOTOFF(%eax)
	fmul	%st(0), %st			/* [uu, vv, v] */
	.byte	0xDE, 0xC1			/* faddp st(1),st: [s, v] */
	fld1
	fcomp	%st(1)				/* 1.0 against s */
	fnstsw	%ax
	testb	$0x41, %ah			/* 1 < s or 1 = s: s not below 1 */
	je	3f
	fstp	%st(0)
	fstp	%st(0)
	jmp	2b
3:	fldln2					/* [ln2, s, v] */
	fld	%st(1)				/* [s, ln2, s, v] */
	fyl2x					/* [ln s, s, v] */
	fxch	%st(1)				/* [s, ln s, v] */
	movl	$0xC0000000, (%esp)		/* -2.0 as a float */
	fdivrs	(%esp)				/* [-2/s, ln s, v] */
	.byte	0xDE, 0xC9			/* fmulp st(1),st */
	fsqrt					/* [f, v] */
	GOTBASE
	fldl	quix_nrnd_value@GOTOFF(%eax)	/* [u, f, v] */
	fmul	%st(1), %st			/* [u*f, f, v] */
	fstpl	quix_nrnd_value@GOTOFF(%eax)
	.byte	0xDE, 0xC9			/* fmulp: [v*f] */
	movl	$1, quix_nrnd_cached@GOTOFF(%eax)
	addl	$4, %esp
	ret
	.size	quix_rt_nrnd, .-quix_rt_nrnd

/* double quix_rt_fact(double x): gamma(x + 1) in the Lanczos form;
 * +infinity at or below -1, for NaN and above 170.6243769562767. */
	.globl	quix_rt_fact
	.type	quix_rt_fact, @function
	.balign	16
quix_rt_fact:
	fldl	4(%esp)				/* [x] */
	call	9f
9:	popl	%eax				/* code-relative constants */
	fcoms	(.Lf_m1-9b)(%eax)
	fnstsw	%ax
	testb	$0x41, %ah			/* x <= -1 or unordered */
	jne	.Lfact_inf
	call	9f
9:	popl	%eax
	fcoml	(.Lf_max-9b)(%eax)
	fnstsw	%ax
	testb	$0x45, %ah			/* all clear: x above the limit */
	je	.Lfact_inf
	call	9f
9:	popl	%eax
	fld1
	.byte	0xDE, 0xC1			/* faddp: [z] */
	fldl	(.Lc0-9b)(%eax)			/* P by Horner: [P, z] */
	fmul	%st(1), %st
	faddl	(.Lc1-9b)(%eax)
	fmul	%st(1), %st
	faddl	(.Lc2-9b)(%eax)
	fmul	%st(1), %st
	faddl	(.Lc3-9b)(%eax)
	fmul	%st(1), %st
	faddl	(.Lc4-9b)(%eax)
	fmul	%st(1), %st
	faddl	(.Lc5-9b)(%eax)
	fmul	%st(1), %st
	faddl	(.Lc6-9b)(%eax)
	fld	%st(1)				/* Q: [z, P, z] */
	fadds	(.Lf_21-9b)(%eax)
	fmul	%st(2), %st
	fadds	(.Lf_175-9b)(%eax)
	fmul	%st(2), %st
	fadds	(.Lf_735-9b)(%eax)
	fmul	%st(2), %st
	fadds	(.Lf_1624-9b)(%eax)
	fmul	%st(2), %st
	fadds	(.Lf_1764-9b)(%eax)
	fmul	%st(2), %st
	fadds	(.Lf_720-9b)(%eax)
	fmul	%st(2), %st			/* [Q, P, z] */
	.byte	0xDE, 0xF9			/* fdivp st(1),st: [P/Q, z] */
	subl	$32, %esp
	fstpt	16(%esp)			/* P/Q kept at full width: [z] */
	fld	%st(0)
	faddl	(.Ld_half-9b)(%eax)		/* [z+0.5, z] */
	fxch	%st(1)
	faddl	(.Ld_5_5-9b)(%eax)		/* [w=z+5.5, z+0.5] */
	fld	%st(0)				/* [w, w, y] */
	fldl2e					/* [log2e, w, w, y] */
	.byte	0xDE, 0xC9			/* fmulp: [w*log2e, w, y] */
	fxch	%st(2)				/* [y, w, wl] */
	fxch	%st(1)				/* [w, y, wl] */
	fyl2x					/* [y*log2 w, wl] */
	.byte	0xDE, 0xE1			/* fsubrp st(1),st: [t] */
	fistl	12(%esp)			/* n = t to nearest */
	fisubl	12(%esp)			/* [f] */
	f2xm1
	fld1
	.byte	0xDE, 0xC1			/* faddp: [2^f] */
	movl	12(%esp), %eax			/* 2^n as an 80-bit number */
	addl	$16383, %eax
	movl	$0, 0(%esp)
	movl	$0x80000000, 4(%esp)
	movw	%ax, 8(%esp)
	fldt	0(%esp)
	.byte	0xDE, 0xC9			/* fmulp: [2^t] */
	fldt	16(%esp)
	.byte	0xDE, 0xC9			/* fmulp: [2^t * P/Q] */
	addl	$32, %esp
	ret
.Lfact_inf:
	fstp	%st(0)
	call	9f
9:	popl	%eax
	flds	(.Lf_inf-9b)(%eax)
	ret
	.balign	8
.Lc0:	.double	2.506628275107298
.Lc1:	.double	83.8676043423952
.Lc2:	.double	1168.926494792211
.Lc3:	.double	8687.245297053594
.Lc4:	.double	36308.29514770109
.Lc5:	.double	80916.62789524846
.Lc6:	.double	75122.63315304522
.Lf_max: .double 170.6243769562767
.Ld_5_5: .double 5.5
.Ld_half: .double 0.5
.Lf_m1:	.float	-1.0
.Lf_inf: .long	0x7F800000
.Lf_21:	.float	21.0
.Lf_175: .float	175.0
.Lf_735: .float	735.0
.Lf_1624: .float 1624.0
.Lf_1764: .float 1764.0
.Lf_720: .float	720.0
	.size	quix_rt_fact, .-quix_rt_fact

/* double quix_rt_pow(double x, double y): x to the power y through
 * 2^(y*log2|x|), the power of two applied by FSCALE so that results beyond
 * the range of doubles become +infinity or 0; a negative base needs an
 * integer exponent (else NaN) and gives a negative result for an odd one. */
	.globl	quix_rt_pow
	.type	quix_rt_pow, @function
	.balign	16
quix_rt_pow:
	movl	4(%esp), %eax
	orl	8(%esp), %eax
	jne	1f
	fldl	12(%esp)			/* x is +0.0 */
	ftst
	fnstsw	%ax
	fstp	%st(0)
	testb	$0x45, %ah
	je	.Lpow_zero			/* y > 0 */
	testb	$0x04, %ah
	jne	.Lpow_zero			/* y NaN */
	testb	$0x40, %ah
	jne	.Lpow_one			/* y = 0 */
	movl	$0x7F800000, 4(%esp)		/* y < 0: +infinity */
	flds	4(%esp)
	ret
.Lpow_zero:
	fldz
	ret
.Lpow_one:
	fld1
	ret
1:	fldl	12(%esp)			/* [y] */
	fldl	4(%esp)				/* [x, y] */
	fabs
	fyl2x					/* [t = y*log2|x|] */
	fxam					/* NaN or infinity: 1 scaled by t */
	fnstsw	%ax
	fld1					/* [1, t] */
	testb	$0x01, %ah
	jne	2f
	fstp	%st(0)				/* [t] */
	fld	%st(0)
	frndint					/* [n, t]: t to nearest */
	.byte	0xDC, 0xE9			/* fsub st(1),st: [n, f = t - n] */
	fxch	%st(1)				/* [f, n] */
	f2xm1
	fld1
	.byte	0xDE, 0xC1			/* faddp: [2^f, n] */
2:	fscale					/* [r = 2^f * 2^n, n]: +inf or 0 out of range */
	fstp	%st(1)				/* [r] */
	testb	$0x80, 11(%esp)			/* sign of x */
	je	3f
	fldl	12(%esp)			/* [y, r] */
	fld	%st(0)				/* [y, y, r] */
	fistpll	4(%esp)				/* n64 = y to nearest (x is no longer needed) */
	fildll	4(%esp)				/* [n64, y, r] */
	fucompp					/* [r] */
	fnstsw	%ax
	andb	$0x45, %ah
	cmpb	$0x40, %ah
	jne	.Lpow_nan			/* y is not an integer */
	testb	$0x01, 4(%esp)
	je	3f				/* even */
	fchs
3:	ret
.Lpow_nan:
	fstp	%st(0)
	movl	$0xFFC00000, 4(%esp)		/* the x87 indefinite */
	flds	4(%esp)
	ret
	.size	quix_rt_pow, .-quix_rt_pow

	.section .note.GNU-stack,"",@progbits
