# A spread of integer, x87, MMX, SSE .. SSE4.2, AES and system instructions,
# assembled at test time and decoded by the disassembler and by objdump.
.intel_syntax noprefix
.text
  add eax, ebx
  add byte ptr [eax], cl
  add ecx, dword ptr [ebp-8]
  add al, 5
  add eax, 0x12345678
  add eax, -1
  add dword ptr [esp+ecx*4+16], 3
  add word ptr [eax], 0x1234
  or bl, byte ptr [ecx*8+1024]
  adc edx, 7
  sbb esi, edi
  and eax, 0xff00ff00
  sub esp, 12
  xor eax, eax
  cmp dword ptr [0x1000], 5
  cmp al, 3
  push es
  pop es
  push cs
  push ss
  pop ss
  push ds
  pop ds
  daa
  das
  aaa
  aas
  inc eax
  dec edi
  inc cx
  push ebp
  pop ebp
  push 0x12345678
  push -1
  push 100
  pushad
  popad
  imul eax, ecx, 1000
  imul eax, dword ptr [ebx], -3
  bound eax, qword ptr [ecx]
  arpl word ptr [eax], dx
  insb
  insd
  outsb
  outsd
  jo 1f
  jne 1f
  jg 1f
1:
  test al, bl
  test dword ptr [eax], ecx
  xchg al, cl
  xchg ecx, dword ptr [eax]
  mov eax, ecx
  mov byte ptr [eax+1], dl
  mov cl, byte ptr [esi]
  mov edx, dword ptr [esi+edi*2-100]
  mov word ptr [eax], es
  mov eax, es
  mov ds, ax
  lea eax, [ebx+ecx*4+8]
  lea esi, [esi]
  pop dword ptr [eax]
  nop
  xchg ecx, eax
  cwde
  cdq
  cbw
  cwd
  pushfd
  popfd
  sahf
  lahf
  mov al, byte ptr ds:[0x1234]
  mov eax, dword ptr ds:[0x1234]
  mov byte ptr ds:[0x1234], al
  mov dword ptr ds:[0x1234], eax
  movsb
  movsd
  cmpsb
  cmpsd
  rep movsd
  rep stosb
  repne scasb
  test al, 7
  test eax, 0x100
  stosd
  lodsb
  scasd
  mov bl, 0x80
  mov edi, 0xdeadbeef
  rol eax, 3
  ror byte ptr [eax], 1
  shl ecx, cl
  shr edx, 1
  sar dword ptr [ebp+12], 5
  rcl eax, 1
  rcr ebx, cl
  ret 8
  ret
  les eax, [ecx]
  lds eax, [ecx]
  mov byte ptr [eax], 0x12
  mov dword ptr [ebp-4], 0x12345678
  enter 16, 0
  leave
  retf 4
  retf
  int3
  int 0x80
  into
  iretd
  aam
  aad
  xlatb
  loop 2f
  loope 2f
  loopne 2f
  jecxz 2f
2:
  in al, 0x60
  in eax, 0x60
  out 0x60, al
  out 0x60, eax
  in al, dx
  in eax, dx
  out dx, al
  out dx, eax
  call 3f
  jmp 3f
  jmp 4f
3:
4:
  lock add dword ptr [eax], 1
  hlt
  cmc
  test byte ptr [eax], 0x40
  test ecx, 0x12345
  not eax
  neg dword ptr [eax]
  mul ecx
  imul ebx
  div dword ptr [esi]
  idiv ecx
  clc
  stc
  cli
  sti
  cld
  std
  inc byte ptr [eax]
  dec byte ptr [eax]
  inc dword ptr [eax]
  dec dword ptr [eax]
  call eax
  call dword ptr [eax+4]
  call fword ptr [eax]
  jmp eax
  jmp dword ptr [ebx*4+0x400]
  jmp fword ptr [eax]
  push dword ptr [eax]
  pause
  # 0x0F map
  sldt word ptr [eax]
  str eax
  lldt ax
  ltr ax
  verr ax
  verw ax
  sgdt [eax]
  sidt [eax]
  lgdt [eax]
  lidt [eax]
  smsw eax
  lmsw ax
  invlpg [eax]
  rdtscp
  xgetbv
  lar eax, ecx
  lsl eax, ecx
  clts
  invd
  wbinvd
  ud2
  prefetchnta [eax]
  prefetcht0 [eax]
  prefetcht1 [eax]
  prefetcht2 [eax]
  nop dword ptr [eax]
  nop dword ptr [eax+eax*1+0]
  nop word ptr [eax+eax*1+0]
  mov eax, cr0
  mov cr3, eax
  mov eax, dr7
  mov dr0, eax
  wrmsr
  rdtsc
  rdmsr
  rdpmc
  sysenter
  sysexit
  cmovne eax, ecx
  cmovg edx, dword ptr [eax]
  cmovae ecx, ebx
  jo 5f
  jbe 5f
  jmp 5f
  .fill 200, 1, 0x90
5:
  seto al
  setne byte ptr [eax]
  setg cl
  push fs
  pop fs
  push gs
  pop gs
  cpuid
  bt eax, ecx
  bts dword ptr [eax], edx
  btr eax, ebx
  btc eax, ecx
  bt eax, 5
  bts dword ptr [eax], 7
  shld eax, ecx, 4
  shld eax, ecx, cl
  shrd eax, ecx, 4
  shrd dword ptr [eax], ecx, cl
  rsm
  fxsave [eax]
  fxrstor [eax]
  ldmxcsr dword ptr [esp]
  stmxcsr dword ptr [esp+4]
  lfence
  mfence
  sfence
  clflush byte ptr [eax]
  imul eax, ecx
  imul eax, dword ptr [ebp-8]
  cmpxchg byte ptr [eax], cl
  cmpxchg dword ptr [eax], ecx
  lss eax, [ecx]
  lfs eax, [ecx]
  lgs eax, [ecx]
  movzx eax, byte ptr [ecx]
  movzx eax, cl
  movzx eax, word ptr [ecx]
  movzx ax, byte ptr [eax]
  movsx eax, byte ptr [ecx]
  movsx eax, cx
  bsf eax, ecx
  bsr eax, dword ptr [eax]
  popcnt eax, ecx
  lzcnt eax, ecx
  tzcnt eax, ecx
  xadd dword ptr [eax], ecx
  xadd al, bl
  movnti dword ptr [eax], ecx
  cmpxchg8b qword ptr [eax]
  bswap eax
  bswap edi
  # x87
  fadd dword ptr [eax]
  fmul dword ptr [eax]
  fcom dword ptr [eax]
  fcomp dword ptr [eax]
  fsub dword ptr [eax]
  fsubr dword ptr [eax]
  fdiv dword ptr [eax]
  fdivr dword ptr [eax]
  fadd st, st(1)
  fmul st, st(2)
  fcom st(1)
  fcomp st(3)
  fsub st, st(1)
  fsubr st, st(1)
  fdiv st, st(1)
  fdivr st, st(1)
  fld dword ptr [ebp-4]
  fst dword ptr [eax]
  fstp dword ptr [eax]
  fldenv [eax]
  fldcw word ptr [esp]
  fnstenv [eax]
  fnstcw word ptr [esp+2]
  fstcw word ptr [esp]
  fld st(1)
  fxch st(1)
  fnop
  fchs
  fabs
  ftst
  fxam
  fld1
  fldl2t
  fldl2e
  fldpi
  fldlg2
  fldln2
  fldz
  f2xm1
  fyl2x
  fptan
  fpatan
  fxtract
  fprem1
  fdecstp
  fincstp
  fprem
  fyl2xp1
  fsqrt
  fsincos
  frndint
  fscale
  fsin
  fcos
  fiadd dword ptr [eax]
  fimul dword ptr [eax]
  ficom dword ptr [eax]
  ficomp dword ptr [eax]
  fisub dword ptr [eax]
  fisubr dword ptr [eax]
  fidiv dword ptr [eax]
  fidivr dword ptr [eax]
  fcmovb st, st(1)
  fcmove st, st(1)
  fcmovbe st, st(1)
  fcmovu st, st(1)
  fucompp
  fild dword ptr [eax]
  fisttp dword ptr [eax]
  fist dword ptr [eax]
  fistp dword ptr [eax]
  fld tbyte ptr [eax]
  fstp tbyte ptr [eax]
  fcmovnb st, st(1)
  fcmovne st, st(1)
  fcmovnbe st, st(1)
  fcmovnu st, st(1)
  fnclex
  fninit
  fclex
  finit
  fucomi st, st(1)
  fcomi st, st(1)
  fadd qword ptr [eax]
  fmul qword ptr [eax+8]
  fcom qword ptr [eax]
  fcomp qword ptr [eax]
  fsub qword ptr [eax]
  fsubr qword ptr [eax]
  fdiv qword ptr [eax]
  fdivr qword ptr [eax]
  .byte 0xdc, 0xc1, 0xdc, 0xc9, 0xdc, 0xe1, 0xdc, 0xe9, 0xdc, 0xf1, 0xdc, 0xf9
  fld qword ptr [esp+ecx*8]
  fisttp qword ptr [eax]
  fst qword ptr [eax]
  fstp qword ptr [eax]
  frstor [eax]
  fnsave [eax]
  fnstsw word ptr [eax]
  fstsw word ptr [eax]
  ffree st(1)
  fst st(1)
  fstp st(1)
  fstp st(0)
  fucom st(1)
  fucomp st(1)
  fiadd word ptr [eax]
  fimul word ptr [eax]
  ficom word ptr [eax]
  ficomp word ptr [eax]
  fisub word ptr [eax]
  fisubr word ptr [eax]
  fidiv word ptr [eax]
  fidivr word ptr [eax]
  faddp st(1), st
  fmulp st(1), st
  fcompp
  .byte 0xde, 0xe1, 0xde, 0xe9, 0xde, 0xf1, 0xde, 0xf9
  fild word ptr [eax]
  fisttp word ptr [eax]
  fist word ptr [eax]
  fistp word ptr [eax]
  fbld tbyte ptr [eax]
  fild qword ptr [eax]
  fbstp tbyte ptr [eax]
  fistp qword ptr [eax]
  fnstsw ax
  fstsw ax
  fucomip st, st(1)
  fcomip st, st(1)
  fwait
  # MMX
  punpcklbw mm0, mm1
  punpcklwd mm0, dword ptr [eax]
  punpckldq mm0, mm1
  packsswb mm0, mm1
  pcmpgtb mm0, mm1
  pcmpgtw mm0, mm1
  pcmpgtd mm0, mm1
  packuswb mm0, mm1
  punpckhbw mm0, mm1
  punpckhwd mm0, mm1
  punpckhdq mm0, mm1
  packssdw mm0, mm1
  movd mm0, eax
  movd mm1, dword ptr [eax]
  movq mm0, qword ptr [eax]
  movq mm0, mm1
  pshufw mm0, mm1, 0x1b
  psrlw mm0, 3
  psraw mm0, 3
  psllw mm0, 3
  psrld mm1, 3
  psrad mm1, 3
  pslld mm1, 3
  psrlq mm2, 3
  psllq mm2, 3
  pcmpeqb mm0, mm1
  pcmpeqw mm0, mm1
  pcmpeqd mm0, mm1
  emms
  movd eax, mm0
  movq qword ptr [eax], mm0
  psrlw mm0, mm1
  psrld mm0, mm1
  psrlq mm0, mm1
  paddq mm0, mm1
  pmullw mm0, mm1
  pmovmskb eax, mm1
  psubusb mm0, mm1
  pand mm0, mm1
  pandn mm0, mm1
  pmaxub mm0, mm1
  pavgb mm0, mm1
  psraw mm0, mm1
  pmulhuw mm0, mm1
  movntq qword ptr [eax], mm0
  psubsb mm0, mm1
  por mm0, mm1
  pxor mm0, mm1
  psllw mm0, mm1
  pmaddwd mm0, mm1
  psadbw mm0, mm1
  maskmovq mm0, mm1
  psubb mm0, mm1
  paddd mm0, mm1
  pinsrw mm0, eax, 2
  pextrw eax, mm0, 2
  # SSE
  movups xmm0, xmmword ptr [eax]
  movups xmmword ptr [eax], xmm1
  movups xmm0, xmm1
  movlps xmm0, qword ptr [eax]
  movlps qword ptr [eax], xmm0
  movhlps xmm0, xmm1
  unpcklps xmm0, xmm1
  unpckhps xmm0, xmm1
  movhps xmm0, qword ptr [eax]
  movhps qword ptr [eax], xmm0
  movlhps xmm0, xmm1
  movaps xmm0, xmm1
  movaps xmmword ptr [eax], xmm1
  cvtpi2ps xmm0, mm1
  movntps xmmword ptr [eax], xmm0
  cvttps2pi mm0, xmm1
  cvtps2pi mm0, xmm1
  ucomiss xmm0, xmm1
  comiss xmm0, dword ptr [eax]
  movmskps eax, xmm1
  sqrtps xmm0, xmm1
  rsqrtps xmm0, xmm1
  rcpps xmm0, xmm1
  andps xmm0, xmm1
  andnps xmm0, xmm1
  orps xmm0, xmm1
  xorps xmm0, xmm0
  addps xmm0, xmm1
  mulps xmm0, xmm1
  cvtps2pd xmm0, xmm1
  cvtdq2ps xmm0, xmm1
  subps xmm0, xmm1
  minps xmm0, xmm1
  divps xmm0, xmm1
  maxps xmm0, xmm1
  cmpltps xmm0, xmm1
  cmpeqps xmm0, xmmword ptr [eax]
  shufps xmm0, xmm1, 0x44
  movss xmm0, dword ptr [eax]
  movss dword ptr [eax], xmm0
  movss xmm0, xmm1
  movsldup xmm0, xmm1
  movshdup xmm0, xmm1
  cvtsi2ss xmm0, eax
  cvttss2si eax, xmm0
  cvtss2si eax, dword ptr [eax]
  sqrtss xmm0, xmm1
  rsqrtss xmm0, xmm1
  rcpss xmm0, xmm1
  addss xmm0, xmm1
  mulss xmm0, xmm1
  cvtss2sd xmm0, xmm1
  cvttps2dq xmm0, xmm1
  subss xmm0, xmm1
  minss xmm0, xmm1
  divss xmm0, xmm1
  maxss xmm0, xmm1
  movdqu xmm0, xmmword ptr [eax]
  movdqu xmmword ptr [eax], xmm0
  pshufhw xmm0, xmm1, 0x1b
  movq xmm0, qword ptr [eax]
  movq xmm0, xmm1
  cmpless xmm0, xmm1
  movq2dq xmm0, mm1
  cvtdq2pd xmm0, xmm1
  # SSE2
  movupd xmm0, xmm1
  movlpd xmm0, qword ptr [eax]
  movlpd qword ptr [eax], xmm0
  movhpd xmm0, qword ptr [eax]
  movhpd qword ptr [eax], xmm0
  unpcklpd xmm0, xmm1
  unpckhpd xmm0, xmm1
  movapd xmm0, xmm1
  movapd xmmword ptr [eax], xmm0
  cvtpi2pd xmm0, mm1
  movntpd xmmword ptr [eax], xmm0
  cvttpd2pi mm0, xmm1
  cvtpd2pi mm0, xmm1
  ucomisd xmm0, xmm1
  comisd xmm0, qword ptr [eax]
  movmskpd eax, xmm1
  sqrtpd xmm0, xmm1
  andpd xmm0, xmm1
  andnpd xmm0, xmm1
  orpd xmm0, xmm1
  xorpd xmm0, xmm1
  addpd xmm0, xmm1
  mulpd xmm0, xmm1
  cvtpd2ps xmm0, xmm1
  cvtps2dq xmm0, xmm1
  subpd xmm0, xmm1
  minpd xmm0, xmm1
  divpd xmm0, xmm1
  maxpd xmm0, xmm1
  punpcklbw xmm0, xmm1
  packuswb xmm0, xmm1
  punpcklqdq xmm0, xmm1
  punpckhqdq xmm0, xmm1
  movd xmm0, eax
  movd xmm0, dword ptr [eax]
  movdqa xmm0, xmm1
  pshufd xmm0, xmm1, 0x4e
  psrlw xmm0, 3
  psrad xmm0, 3
  psllq xmm0, 3
  psrldq xmm0, 4
  pslldq xmm0, 4
  pcmpeqb xmm0, xmm1
  pcmpeqd xmm0, xmm1
  haddpd xmm0, xmm1
  hsubpd xmm0, xmm1
  movd eax, xmm0
  movd dword ptr [eax], xmm0
  movdqa xmmword ptr [eax], xmm0
  cmpunordpd xmm0, xmm1
  pinsrw xmm0, eax, 3
  pextrw eax, xmm0, 3
  shufpd xmm0, xmm1, 1
  addsubpd xmm0, xmm1
  psrlw xmm0, xmm1
  paddq xmm0, xmm1
  movq qword ptr [eax], xmm0
  pmovmskb eax, xmm1
  pand xmm0, xmm1
  pavgb xmm0, xmm1
  cvttpd2dq xmm0, xmm1
  movntdq xmmword ptr [eax], xmm0
  pxor xmm0, xmm1
  psllw xmm0, xmm1
  pmuludq xmm0, xmm1
  maskmovdqu xmm0, xmm1
  psubq xmm0, xmm1
  paddd xmm0, xmm1
  movsd xmm0, qword ptr [eax]
  movsd qword ptr [esp+8], xmm0
  movsd xmm0, xmm1
  movddup xmm0, xmm1
  cvtsi2sd xmm0, dword ptr [eax]
  cvtsi2sd xmm1, ecx
  cvttsd2si eax, xmm0
  cvtsd2si eax, qword ptr [eax]
  sqrtsd xmm0, xmm1
  addsd xmm0, qword ptr [ebp-16]
  mulsd xmm0, xmm1
  cvtsd2ss xmm0, xmm1
  subsd xmm0, xmm1
  minsd xmm0, xmm1
  divsd xmm0, xmm1
  maxsd xmm0, xmm1
  pshuflw xmm0, xmm1, 0x1b
  haddps xmm0, xmm1
  hsubps xmm0, xmm1
  cmpnlesd xmm0, xmm1
  addsubps xmm0, xmm1
  movdq2q mm0, xmm1
  cvtpd2dq xmm0, xmm1
  lddqu xmm0, [eax]
  # SSSE3, SSE4, AES, CLMUL
  pshufb mm0, mm1
  phaddw mm0, mm1
  pmulhrsw mm0, mm1
  pabsd mm0, mm1
  pshufb xmm0, xmm1
  phsubsw xmm0, xmm1
  psignd xmm0, xmm1
  pabsb xmm0, xmm1
  pblendvb xmm0, xmm1, xmm0
  blendvps xmm0, xmm1, xmm0
  ptest xmm0, xmm1
  pmovsxbw xmm0, xmm1
  pmovsxdq xmm0, qword ptr [eax]
  pmuldq xmm0, xmm1
  pcmpeqq xmm0, xmm1
  movntdqa xmm0, xmmword ptr [eax]
  packusdw xmm0, xmm1
  pmovzxbd xmm0, xmm1
  pcmpgtq xmm0, xmm1
  pminsb xmm0, xmm1
  pmaxud xmm0, xmm1
  pmulld xmm0, xmm1
  phminposuw xmm0, xmm1
  aesimc xmm0, xmm1
  aesenc xmm0, xmm1
  aesenclast xmm0, xmm1
  aesdec xmm0, xmm1
  aesdeclast xmm0, xmm1
  movbe eax, dword ptr [ecx]
  movbe dword ptr [ecx], eax
  crc32 eax, byte ptr [ecx]
  crc32 eax, ecx
  palignr mm0, mm1, 3
  roundps xmm0, xmm1, 1
  roundsd xmm0, xmm1, 9
  blendps xmm0, xmm1, 5
  pblendw xmm0, xmm1, 0x0f
  palignr xmm0, xmm1, 8
  pextrb eax, xmm0, 1
  pextrd eax, xmm0, 1
  extractps eax, xmm0, 2
  pinsrb xmm0, eax, 1
  insertps xmm0, xmm1, 0x10
  pinsrd xmm0, eax, 1
  dpps xmm0, xmm1, 0xff
  dppd xmm0, xmm1, 0x33
  mpsadbw xmm0, xmm1, 0
  pclmulqdq xmm0, xmm1, 0x05
  pcmpestrm xmm0, xmm1, 0
  pcmpestri xmm0, xmm1, 0
  pcmpistrm xmm0, xmm1, 0
  pcmpistri xmm0, xmm1, 0x0c
  aeskeygenassist xmm0, xmm1, 1
  # SSE4a and the forms whose ModRM names a register whatever its mod field
  movntss dword ptr [eax], xmm0
  movntsd qword ptr [eax+8], xmm1
  extrq xmm1, 8, 16
  extrq xmm0, xmm1
  insertq xmm0, xmm1, 8, 16
  insertq xmm0, xmm1
  .byte 0x0f, 0x20, 0x45
  .byte 0x0f, 0x23, 0x04
  .byte 0x0f, 0x24, 0x85
  .byte 0xf0, 0x0f, 0x22, 0x05
  # 16-bit forms: far pointers of 16:16, smsw and hint nops on 16-bit registers
  .byte 0x66, 0xff, 0x18
  .byte 0x66, 0xff, 0x68, 0x04
  .byte 0x66, 0x0f, 0x01, 0xe0
  .byte 0x66, 0x0f, 0x1f, 0xc0
  .byte 0x66, 0x0f, 0x18, 0xe1
  # a wait before an instruction without a waiting form
  fwait
  fxch st(1)
  # segment overrides and address forms
  mov eax, dword ptr fs:[0x18]
  mov eax, dword ptr [esp]
  mov eax, dword ptr [ebp]
  mov eax, dword ptr [esp+0x7f]
  mov eax, dword ptr [eax+0x12345678]
  mov eax, dword ptr [eax*2]
  call 0x10:0x12345678
  jmp 0x10:0x12345678
