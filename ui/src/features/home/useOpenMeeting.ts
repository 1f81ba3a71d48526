import { useNavigate } from 'react-router';
import { useSidebar } from '../library';

// Opens a meeting's page and marks it as the sidebar's current meeting.
export function useOpenMeeting() {
  const navigate = useNavigate();
  const { setCurrentMeeting } = useSidebar();
  return (meeting: { id: string; title: string }) => {
    setCurrentMeeting({ id: meeting.id, title: meeting.title });
    void navigate(`/meeting-details?id=${encodeURIComponent(meeting.id)}`);
  };
}
