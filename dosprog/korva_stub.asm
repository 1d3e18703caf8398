; dosprog/korva_stub.asm: KORVA.EXE inside DOSBox. KORVA itself is a native program; this
; stub asks dosrun, which started the DOS machine, to run it with the stub's own path, command
; line and current directory, waits for its exit code and ends with it, so that KORVA.BAT's
; loop goes on in DOSBox's own COMMAND.COM. The channel is dosrun's private drive (named by
; KORVARUN, reachable by this user only): a request file renamed into place, an answer file
; found by its name. Afterwards RESCAN, so that DOSBox sees the files native KORVA wrote.
;
; DOSBox 0.74's COMMAND.COM /C, which LORD runs its entry with, ends at the end of the first
; batch CALLed inside it: KORVA.BAT's CALL KV%1.BAT would end the visit after one IGM. So
; when KORVA answers a launch (1 or more) on a door run ("node LORD-directory"), the stub
; runs the loop's launch itself: KV<node>.BAT in LORD's directory, in a COMMAND.COM /C of its
; own, and then KORVA again; KORVA's 0 ends the stub with 0 and KORVA.BAT goes back to LORD.
;
; An MZ file (dosrun tells it from a native KORVA.EXE by its header and the mark in it). Its
; code and data share one segment whose offsets are the file's own: CS and SS start 40h bytes
; before the image, where the header would lie.
        org 0
header: db 'MZ'
        dw fileSize % 512               ; bytes in the last page
        dw (fileSize + 511) / 512       ; pages
        dw 0                            ; relocations
        dw 4                            ; header paragraphs
        dw extraParas, extraParas       ; memory beyond the image: just the stack and buffers
        dw 0FFFCh, stackTop             ; SS:SP
        dw 0                            ; checksum
        dw start, 0FFFCh                ; CS:IP
        dw 40h, 0                       ; relocation table, overlay
        db 'KORVA DOS STUB 1'           ; the mark dosrun looks for, at 1Ch
        times 40h - ($ - $$) db 0

start:  mov ax, cs
        mov ds, ax
        mov [psp], es
        cld
        call FindRunDrive
        jc .alone
        call BuildRequest
        call ParseDoorRun
.visit: call SendRequest
        jc .failed
        call AwaitAnswer
        push ax
        call Rescan
        pop ax
        or al, al
        jz .end
        cmp byte [doorRun], 0
        je .end
        call RunLaunch
        jmp .visit
.end:   mov ah, 4Ch
        int 21h
.alone: mov dx, aloneText
        jmp .say
.failed:
        mov dx, failedText
.say:   mov ah, 9
        int 21h
        mov ax, 4C00h                   ; 0: KORVA.BAT goes back to LORD, never round for ever
        int 21h

; From the environment: KORVARUN's drive into the file names, and the program's own path
; (after the variables) into the request. CF set when there is no KORVARUN.
FindRunDrive:
        push ds
        mov es, [psp]
        mov es, [es:2Ch]
        xor di, di
.var:   cmp byte [es:di], 0
        je .none
        mov si, runName
        mov cx, runNameLength
        push di
        repe cmpsb
        jne .skip
        pop ax
        mov al, [es:di]                 ; the drive letter
        mov [requestTemp], al
        mov [requestFile], al
        mov [answerFile], al
        jmp .path
.skip:  pop di
        xor al, al
        mov cx, 0FFFFh
        repne scasb
        jmp .var
.none:  stc
        pop ds
        ret
.path:  xor al, al                      ; to the end of the variables, past the count
        mov cx, 0FFFFh
.end:   repne scasb
        cmp byte [es:di], 0
        jne .end
        add di, 3
        mov si, di
        push es
        pop ds
        mov ax, cs
        mov es, ax
        mov di, request
.copy:  lodsb
        or al, al
        jz .copied
        stosb
        jmp .copy
.copied:
        pop ds
        mov [requestEnd], di
        clc
        ret

; The request: the program's path, the current drive and directory, the command line.
BuildRequest:
        mov ax, cs
        mov es, ax
        mov di, [requestEnd]
        mov ax, 0A0Dh
        stosw
        mov ah, 19h
        int 21h
        add al, 'A'
        stosb
        mov al, ':'
        stosb
        mov al, '\'
        stosb
        mov si, di
        mov ah, 47h
        xor dl, dl
        int 21h
        mov di, si
        xor al, al
        mov cx, 0FFFFh
        repne scasb
        dec di
        push di                         ; the directory, kept to come back to
        mov si, [requestEnd]
        add si, 2
        mov cx, di
        sub cx, si
        mov di, home
        rep movsb
        mov byte [di], 0
        pop di
        mov ax, 0A0Dh
        stosw
        push ds
        mov ds, [psp]
        mov si, 81h
        mov cl, [80h]
        xor ch, ch
        rep movsb
        pop ds
        mov ax, 0A0Dh
        stosw
        mov [requestEnd], di
        ret

; A door run's node and LORD's directory from the command line: the launch file's name
; "KV<node>.BAT" and the directory to run it in. doorRun stays 0 when there are not both.
ParseDoorRun:
        push ds
        mov es, [cs:psp]
        pop ds
        mov si, 81h
        call .blanks
        mov di, launchName + 2
.node:  mov al, [es:si]
        cmp al, '0'
        jb .nodeEnd
        cmp al, '9'
        ja .nodeEnd
        mov [di], al
        inc di
        inc si
        cmp di, launchName + 7
        jb .node
        ret
.nodeEnd:
        cmp di, launchName + 2
        je .no
        mov dword [di], '.BAT'
        mov byte [di + 4], 13
        sub di, launchTail - 3           ; the tail's length, up to the CR
        mov ax, di
        mov [launchTail], al
        call .blanks
        mov di, lordDir
.dir:   mov al, [es:si]
        cmp al, ' '
        jbe .dirEnd
        mov [di], al
        inc di
        inc si
        cmp di, lordDir + 66
        jb .dir
.no:    ret
.dirEnd:
        cmp di, lordDir
        je .no
        cmp byte [di - 1], '\'         ; CD takes no trailing backslash, except at the root
        jne .keep
        cmp di, lordDir + 3
        jbe .keep
        dec di
.keep:  mov byte [di], 0
        mov byte [doorRun], 1
        ret
.blanks:
        cmp byte [es:si], ' '
        jne .done
        inc si
        jmp .blanks
.done:  ret

; KV<node>.BAT in LORD's directory through COMMAND.COM /C, then back to KORVA's directory.
RunLaunch:
        mov si, lordDir
        call ChangeTo
        mov word [block + 2], launchTail
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov ax, cs
        mov es, ax
        mov bx, block
        mov dx, comspec
        mov ax, 4B00h
        int 21h
        mov ax, cs
        mov ds, ax
        mov si, home
        jmp ChangeTo

; The drive and directory of the path at SI ("D:\LORD").
ChangeTo:
        cmp byte [si + 1], ':'
        jne .dir
        mov dl, [si]
        and dl, 0DFh
        sub dl, 'A'
        mov ah, 0Eh
        int 21h
.dir:   mov dx, si
        mov ah, 3Bh
        int 21h
        ret

; Writes the request under a temporary name and renames it into place; CF on failure.
SendRequest:
        mov dx, requestFile
        mov ah, 41h                     ; one left from a killed run goes first
        int 21h
        mov dx, requestTemp
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jc .end
        mov bx, ax
        mov dx, request
        mov cx, [requestEnd]
        sub cx, request
        mov ah, 40h
        int 21h
        pushf
        mov ah, 3Eh
        int 21h
        popf
        jc .end
        mov ax, cs
        mov es, ax
        mov dx, requestTemp
        mov di, requestFile
        mov ah, 56h
        int 21h
.end:   ret

; Waits for the answer (dosrun stops this machine while KORVA runs), reads the exit code in
; it, removes it and the request; AL = the code.
AwaitAnswer:
.try:   mov dx, answerFile
        mov ax, 3D00h
        int 21h
        jnc .open
        sti
        hlt                             ; until the next tick
        jmp .try
.open:  mov bx, ax
        mov dx, answer
        mov cx, 8
        mov ah, 3Fh
        int 21h
        mov ah, 3Eh
        int 21h
        mov dx, answerFile              ; both through DOS, so DOSBox's listing stays true
        mov ah, 41h
        int 21h
        mov dx, requestFile
        mov ah, 41h
        int 21h
        mov si, answer
        xor bl, bl
.digit: lodsb
        sub al, '0'
        cmp al, 9
        ja .done
        mov bh, al
        mov al, 10
        mul bl
        add al, bh
        mov bl, al
        jmp .digit
.done:  mov al, bl
        ret

; DOSBox keeps its own listing of each mounted directory: RESCAN makes it read them again.
Rescan:
        mov word [block + 2], noTail
        mov [block + 4], cs
        mov [block + 8], cs
        mov [block + 12], cs
        mov ax, cs
        mov es, ax
        mov bx, block
        mov dx, rescanPath
        mov ax, 4B00h
        int 21h
        mov ax, cs                      ; as DOS 2 left them: not at all
        mov ds, ax
        ret

runName     db 'KORVARUN='
runNameLength equ $ - runName
requestTemp db '?:\KVREQ.TMP', 0
requestFile db '?:\KVREQ.RUN', 0
answerFile  db '?:\KVRC', 0
rescanPath  db 'Z:\RESCAN.COM', 0
comspec     db 'Z:\COMMAND.COM', 0
launchTail  db 0, ' /C '
launchName  db 'KV', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
doorRun     db 0
noTail      db 0, 13
block       dw 0, noTail, 0, fcb, 0, fcb, 0
fcb         times 16 db 0
aloneText   db 'KORVA.EXE here is KORVA', 27h, 's stub for DOSBox: it runs KORVA only in a DOS '
            db 'machine that dosrun started.', 13, 10, '$'
failedText  db 'KORVA.EXE: dosrun', 27h, 's drive cannot be written: KORVA did not run.'
            db 13, 10, '$'
fileSize    equ $ - $$
psp         equ fileSize
requestEnd  equ psp + 2
answer      equ requestEnd + 2
home        equ answer + 16
lordDir     equ home + 80
request     equ lordDir + 80
stackTop    equ request + 512 + 512
extraParas  equ (stackTop - fileSize + 15) / 16
