import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { Button, Dialog, ProgressBar } from '../../../components';
import { listen } from '../../../services/events';
import { invoke } from '../../../services/ipc';
import { getParakeetModels, sizeText } from '../../speech-models';
import { ENGINE_MODEL, EngineInstaller } from './engineInstall';

// The catalogue's size of the recommended model, shown until the list answers.
const CATALOGUE_SIZE_MB = 670;

// Offers the transcription engine's download when no engine is installed.
export function EngineDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [percent, setPercent] = useState<number | null>(null);
  const installer = useRef<EngineInstaller | null>(null);
  if (installer.current === null) {
    installer.current = new EngineInstaller({
      invoke: (command, args) => invoke(command, args),
      listen: (name, handler) => {
        const stop = listen(name, (event) => handler(event.payload));
        return () => void stop.then((unlisten) => unlisten());
      },
      storage: window.localStorage,
      onProgress: setPercent,
      onFinished: (installed) => {
        setPercent(null);
        if (installed) onClose();
      },
      notify: (notice) =>
        toast[notice.kind](notice.title, {
          description: notice.description,
          duration: notice.durationMs,
        }),
    });
  }
  useEffect(() => () => installer.current?.dispose(), []);
  const [sizeMb, setSizeMb] = useState(CATALOGUE_SIZE_MB);
  useEffect(() => {
    if (!open) return;
    let live = true;
    getParakeetModels().then(
      (models) => {
        const row = Array.isArray(models)
          ? (models as Array<{ name?: string; size_mb?: unknown }>).find(
              (model) => model.name === ENGINE_MODEL,
            )
          : undefined;
        if (live && typeof row?.size_mb === 'number') setSizeMb(row.size_mb);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [open]);
  const installing = percent !== null;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next && !installing) onClose();
      }}
      title="Transcription Engine Required"
      description="In order for this app to work, you need the transcription engine installed. This will enable the app to transcribe your audio in real-time."
    >
      {installing ? (
        <div className="engine-install">
          <p>Installing transcription engine...</p>
          <ProgressBar value={percent} label="Installing transcription engine" />
          <p>{percent}%</p>
          <p className="muted">This may take a few minutes depending on your connection...</p>
        </div>
      ) : (
        <div className="engine-install">
          <Button variant="primary" onClick={() => void installer.current?.install()}>
            Install Transcription Engine
          </Button>
          <p className="muted">{`Download size: ~${sizeText(sizeMb)} • Runs locally for privacy`}</p>
        </div>
      )}
    </Dialog>
  );
}
