; dosprog/igm.asm: a demo IGM of KORVA's DOS demo, a .COM program for DOSBox. It reads the
; drop file INFO.<node> of the node on its command line, greets the caller by name over the
; port the drop file names, reads one key and ends with that key's code as its exit code
; (so the batch that ran it sees what was typed). Built with -DTITLE='...'.
        org 100h
        cld
        call ParseNode
        call RequireDrop
        call RefuseFossil
        call OpenPort
        mov si, clearText
        call PutText
        mov si, title
        call PutText
        mov si, helloText
        call PutText
        mov cl, 6
        call DropLine
        call PutCount
        mov si, keyText
        call PutText
        call GetKey
        push ax
        mov si, byeText
        call PutText
        pop ax
        mov ah, 4Ch
        int 21h

%include "door.inc"

clearText   db 27, '[2J', 27, '[H', 0
title       db TITLE, ', a DOS IGM of the KORVA demo', 13, 10, 0
helloText   db 13, 10, 'Hello, ', 0
keyText     db '! This game runs in DOSBox.', 13, 10, 'Press a key to go back.', 0
byeText     db 13, 10, 'Back to the Other Places...', 13, 10, 0
dropBuffer:
