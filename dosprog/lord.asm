; dosprog/lord.asm: LORD.COM, the stand-in for LORD in KORVA's DOS demo: greets the caller of
; the node on its command line, and on O runs the first entry of 3RDPARTY.DAT (the asterisk
; becoming the node) through COMMAND.COM, as LORD runs an IGM; Q ends it.
        org 100h
        cld
        mov sp, stackTop
        mov bx, (stackTop - $$ + 100h + 15) / 16   ; keep only this: COMMAND.COM needs the rest
        mov ah, 4Ah
        int 21h
        call ParseNode
        call RequireDrop
        call RefuseFossil
        call OpenPort
menu:   mov si, menuText
        call PutText
        mov cl, 6
        call DropLine
        call PutCount
        mov si, choiceText
        call PutText
.key:   call GetKey
        and al, 0DFh                    ; upper case
        cmp al, 'Q'
        je quit
        cmp al, 'O'
        jne .key
        call RunEntry
        call ReadDrop                   ; the IGMs wrote it back
        jmp menu
quit:   mov si, quitText
        call PutText
        mov ax, 4C00h
        int 21h

; 3RDPARTY.DAT's first line as the tail of "COMMAND.COM /C ...", then run.
RunEntry:
        mov dx, listName
        mov ax, 3D00h
        int 21h
        jc .none
        mov bx, ax
        mov dx, dropBuffer + dropSize
        mov cx, 200
        mov ah, 3Fh
        int 21h
        push ax
        mov ah, 3Eh
        int 21h
        pop cx
        mov si, dropBuffer + dropSize
        mov di, tail + 5                ; after " /C "
.copy:  jcxz .done
        lodsb
        dec cx
        cmp al, 13
        je .done
        cmp al, 10
        je .done
        cmp al, '*'
        jne .put
        push si
        mov si, node
.node:  lodsb
        or al, al
        jz .nodeDone
        stosb
        jmp .node
.nodeDone:
        pop si
        jmp .copy
.put:   stosb
        cmp di, tail + 126
        jb .copy
.done:  mov byte [di], 13
        mov ax, di
        sub ax, tail + 1
        mov [tail], al
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov dx, comspec
        mov bx, block
        mov ax, 4B00h
        int 21h
        mov ax, cs
        mov ds, ax
        mov es, ax
        ret
.none:  mov si, noListText
        jmp PutText

%include "door.inc"

menuText    db 27, '[2J', 27, '[H', 'LORD stand-in of the KORVA demo (a DOS program in DOSBox)'
            db 13, 10, 13, 10, 'Hello, ', 0
choiceText  db '. (O)ther places, (Q)uit: ', 0
quitText    db 13, 10, 'Back to the BBS.', 13, 10, 0
noListText  db 13, 10, 'No 3RDPARTY.DAT here.', 13, 10, 0
listName    db '3RDPARTY.DAT', 0
comspec     db 'Z:\COMMAND.COM', 0
block       dw 0, tail, 0, fcb, 0, fcb, 0
fcb         times 16 db 0
tail        db 0, ' /C '
            times 126 db 0
dropBuffer:
stackTop    equ dropBuffer + dropSize + 256 + 512
